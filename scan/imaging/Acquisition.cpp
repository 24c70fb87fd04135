#include "imaging/Acquisition.h"

#include <cmath>

namespace imaging {

float TransmitTime(const Transmit& transmit, float x, float z, float speedOfSound) {
    if (transmit.kind == Transmit::Kind::PlaneWave) {
        return transmit.origin +
               (x * std::sin(transmit.angle) + z * std::cos(transmit.angle)) / speedOfSound;
    }
    const float dx = x - transmit.focusX, dz = z - transmit.focusZ;
    const float distance = std::sqrt(dx * dx + dz * dz);
    // A focused wave converges on its focus and diverges beyond it; a diverging wave has left
    // its virtual source behind the array, so every imaged point lies beyond it.
    const bool before = transmit.kind == Transmit::Kind::Focused && dz < 0;
    return transmit.origin + (before ? -distance : distance) / speedOfSound;
}

}  // namespace imaging
