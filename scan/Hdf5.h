#pragma once

// The few HDF5 objects the ultrasound file format is made of, over libhdf5's C interface: groups
// and datasets with the format's attributes, numbers, arrays and strings. Handles close
// themselves; every failure is a std::runtime_error naming the object.

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::scan::hdf5 {

class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*close)(hid_t), const std::string& what);
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    hid_t Id() const { return id_; }
    bool Valid() const { return id_ >= 0; }
    void Close();  // std::runtime_error when closing fails

private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// Turns libhdf5's printing of its error stack off while it lives: failures become exceptions.
class QuietErrors {
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
};

// Writing. An object group: `class`, `name`, `size` [1, count] and `array` [count > 1 or list].
Handle CreateObject(hid_t parent, const std::string& name, const std::string& cls,
                    uint32_t count = 1, bool list = false);
// A real array of HDF5 shape `dims` (row-major), stored in single precision.
void WriteArray(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                const std::vector<float>& values);
// A scalar: a 1 x 1 array.
void WriteNumber(hid_t parent, const std::string& name, double value);
// A string: uint16 character codes of shape (N, 1), class `char`.
void WriteString(hid_t parent, const std::string& name, const std::string& text);
void SetNumberAttributes(hid_t object, const std::string& name);
void SetStringAttribute(hid_t object, const std::string& name, const std::string& value);

// Reading.
bool Exists(hid_t parent, const std::string& name);
Handle OpenGroup(hid_t parent, const std::string& name);
std::string ReadStringAttribute(hid_t object, const std::string& name);
std::vector<hsize_t> Dimensions(hid_t dataset);
// Any real dataset, converted to single precision, with its dimensions.
std::vector<float> ReadArray(hid_t parent, const std::string& name,
                             std::vector<hsize_t>* dims = nullptr);
float ReadNumber(hid_t parent, const std::string& name);
// Subgroups named <field>_0001, <field>_0002, ... of a list group, in order.
std::vector<std::string> ListItems(hid_t list, const std::string& field);

}  // namespace ostrel::scan::hdf5
