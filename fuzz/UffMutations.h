/*
 * Turns one recording image into another, with Mutate as the way in. MemoryFile opens the bytes,
 * Paths lists the links, a random draw sends one edit to EditClass, AddWave, EditObject or
 * EditDataset, and ImageOf or Repacked turns the result back into bytes. Changes of shape or type
 * end in Replace, which swaps a dataset for a new one under the same path. Most results of HDF5
 * calls are ignored on purpose of the flow: a refused call only makes the edit smaller, and an
 * empty vector is how failure reaches the caller.
 */
#pragma once

// Edits of a recording's content through libhdf5, for the recording fuzzer: the input's file image
// is opened in memory and one to three edits are made (a file that grew much is copied into a new
// one, so that removed objects leave no room behind). Every result is a file libhdf5 wrote.

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Supplied by libFuzzer at link time: mutates `data` in place and returns the new size, at most
// `maxSize`.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace uff_fuzz {

using Random = std::minstd_rand;

// An identifier that closes itself.
class Id {
public:
    // Takes ownership of `id`; `close` must be the function for its kind, such as H5Dclose for a
    // dataset. HDF5 reports failure as a negative id, so the result of a failed call can be
    // wrapped too and is never closed.
    Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Id() {
        if (id_ >= 0) close_(id_);
    }
    // The source is left at -1, so just one of the two objects closes the identifier.
    Id(Id&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    // Lets an Id be passed straight to HDF5 calls. The plain hid_t must not be kept beyond the
    // life of the Id.
    operator hid_t() const { return id_; }
    bool Valid() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// One of `values`, which must not be empty since the remainder would divide by zero. A value
// listed twice is twice as likely.
template <class T>
T Pick(Random& random, std::initializer_list<T> values) {
    return values.begin()[random() % values.size()];
}

// A file in memory: the core driver with no file behind it, under a name no path can be.
inline Id MemoryFile(const void* image, size_t size) {
    // Numbers the names, because Repacked creates a second memory file while the first is still
    // open and the two must not pass for the same file.
    static uint64_t files = 0;
    const std::string name = "/dev/null/uff-fuzz-" + std::to_string(++files);
    const Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // Memory grows in steps of 64 KiB; the last 0 turns the backing store off, so closing the file
    // writes nothing to disk.
    H5Pset_fapl_core(access, 1 << 16, 0);
    if (image == nullptr) {
        return Id(H5Fcreate(name.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access), H5Fclose);
    }
    // The cast only fits the signature: HDF5 copies the image into the property list, so edits
    // never reach the caller's buffer.
    H5Pset_file_image(access, const_cast<void*>(image), size);
    return Id(H5Fopen(name.c_str(), H5F_ACC_RDWR, access), H5Fclose);
}

// The file's bytes, or an empty vector on failure. The flush comes first because changes may still
// sit in HDF5's caches; the call with a null buffer then asks for the size, and the second one
// must fill exactly that many bytes.
inline std::vector<uint8_t> ImageOf(hid_t file) {
    if (H5Fflush(file, H5F_SCOPE_GLOBAL) < 0) return {};
    const ssize_t size = H5Fget_file_image(file, nullptr, 0);
    if (size <= 0) return {};
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if (H5Fget_file_image(file, image.data(), image.size()) != size) return {};
    return image;
}

// The path of every link in the file, groups and datasets alike.
inline std::vector<std::string> Paths(hid_t file) {
    std::vector<std::string> paths;
    // Names come without a leading slash, as in "channel_data/sequence". Soft and external links
    // are listed but not followed, and a group reached by several hard links is walked once, so a
    // loop made by EditObject still ends.
    H5Lvisit(
        file, H5_INDEX_NAME, H5_ITER_NATIVE,
        [](hid_t, const char* name, const H5L_info_t*, void* into) -> herr_t {
            static_cast<std::vector<std::string>*>(into)->push_back(name);
            return 0;
        },
        &paths);
    return paths;
}

// Looks at the link before opening the object, since H5Oopen would follow a soft or external link,
// perhaps into another file. A dataset behind such a link therefore counts as none.
inline bool IsDataset(hid_t file, const std::string& path) {
    H5L_info_t link;
    if (H5Lget_info(file, path.c_str(), &link, H5P_DEFAULT) < 0 || link.type != H5L_TYPE_HARD)
        return false;
    const Id object(H5Oopen(file, path.c_str(), H5P_DEFAULT), H5Oclose);
    return object.Valid() && H5Iget_type(object) == H5I_DATASET;
}

// ---- Values, shapes and types ----

inline double Value(Random& random) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    // A quarter of the draws are scaled numbers of either sign. The unsigned subtraction wraps for
    // remainders below 60 and becomes negative as an int, so the exponent runs from -60 to 19.
    if (random() % 4 == 0)
        return std::ldexp(static_cast<double>(random()) - 1e9, random() % 80 - 60);
    return Pick<double>(
        random, {NaN,     INF,    -INF,         0.0,   -0.0,   1.0,     -1.0,  2.0,    1e-45,
                 1e-38,   3.4e38, -3.4e38,      1e300, 32.5e3, 99e3,    100e3, 32.5e6, 1e10,
                 2e10,    1540,   99,           20001, 1e-3,   0.02,    -0.02, 3.1416, 1.5708,
                 -1.5708, 6.3,    4294967296.0, 16384, 16385,  1048577, 0.5,   -1e-6,  1.0000001});
}

// Three of the 24 entries are 1, so one draw in eight gives it. The large ones include neighbours
// such as 16384 and 16385, and 2^32, which becomes 0 when cut to 32 bits.
inline hsize_t Dimension(Random& random) {
    return Pick<hsize_t>(random, {0,
                                  1,
                                  1,
                                  1,
                                  2,
                                  3,
                                  4,
                                  5,
                                  6,
                                  7,
                                  8,
                                  10,
                                  32,
                                  128,
                                  256,
                                  1000,
                                  16384,
                                  16385,
                                  1 << 20,
                                  (1 << 20) + 1,
                                  1 << 24,
                                  1u << 31,
                                  hsize_t{1} << 32,
                                  hsize_t{1} << 40});
}

// A type a file may hold where a number belongs: the format's, others of the same kind, and
// strings, complex numbers, arrays and odd sizes.
inline Id Type(Random& random) {
    // Values 10 to 15 reach the default, so six draws in 16 give a plain little-endian float;
    // complex numbers have two.
    switch (random() % 16) {
        case 0:
            return Id(
                H5Tcopy(Pick<hid_t>(random, {H5T_IEEE_F32BE, H5T_IEEE_F64LE, H5T_IEEE_F64BE})),
                H5Tclose);
        case 1:
            return Id(H5Tcopy(Pick<hid_t>(
                          random, {H5T_STD_I8LE, H5T_STD_U8LE, H5T_STD_I16LE, H5T_STD_U16BE,
                                   H5T_STD_I32LE, H5T_STD_U32BE, H5T_STD_I64LE, H5T_STD_U64BE})),
                      H5Tclose);
        case 2: {  // half precision
            Id half(H5Tcopy(H5T_IEEE_F32LE), H5Tclose);
            // Sign at bit 15, five exponent bits from bit 10, ten mantissa bits from bit 0. The
            // fields must move into the low 16 bits first, because HDF5 refuses a precision or
            // size that cuts through them. With a bias of 15, 1.0 is stored as 0x3C00.
            H5Tset_fields(half, 15, 10, 5, 0, 10);
            H5Tset_precision(half, 16);
            H5Tset_size(half, 2);
            H5Tset_ebias(half, 15);
            return half;
        }
        case 3: {  // padded far past its precision
            Id padded(H5Tcopy(Pick<hid_t>(random, {H5T_IEEE_F32LE, H5T_STD_I64LE})), H5Tclose);
            // Size 3 is below both types: the integer is narrowed to 24 bits, while HDF5 refuses
            // to cut the float's fields and leaves it at 4 bytes.
            H5Tset_size(padded, Pick<size_t>(random, {3, 16, 4096, 65536}));
            return padded;
        }
        case 4: {
            Id text(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(text, random() % 2 ? H5T_VARIABLE : 1 + random() % 32);
            return text;
        }
        case 5:
        case 6: {  // complex, as IQ data is stored
            const hid_t part = Pick<hid_t>(random, {H5T_IEEE_F32LE, H5T_STD_I16LE, H5T_IEEE_F64BE});
            const size_t size = H5Tget_size(part);
            // Two equal parts side by side: for 4-byte floats the compound has 8 bytes, with "r"
            // at offset 0 and "i" at offset 4.
            Id complex(H5Tcreate(H5T_COMPOUND, 2 * size), H5Tclose);
            H5Tinsert(complex, "r", 0, part);
            H5Tinsert(complex, "i", size, part);
            return complex;
        }
        case 7: {
            const hsize_t length = 1 + random() % 3;
            return Id(H5Tarray_create2(H5T_IEEE_F32LE, 1, &length), H5Tclose);
        }
        case 8:
            return Id(H5Tcreate(H5T_OPAQUE, 1 + random() % 8), H5Tclose);
        case 9:
            return Id(H5Tcopy(H5T_STD_B16LE), H5Tclose);
        default:
            return Id(H5Tcopy(H5T_IEEE_F32LE), H5Tclose);
    }
}

// ---- Edits ----

// Dataset `path` replaced by one of `dims` and `type`, chunked so that a vast shape costs no room;
// small numeric ones filled with fuzzed values, larger ones left to read as zeros.
inline void Replace(hid_t file, const std::string& path, const std::vector<hsize_t>& dims,
                    hid_t type, Random& random) {
    // The old link has to go first, as H5Dcreate2 fails on a name that exists.
    H5Ldelete(file, path.c_str(), H5P_DEFAULT);
    // Unlimited dimensions are only allowed in a chunked dataset, so each shape that is not a
    // scalar gets a chunk size below. A scalar cannot be chunked and takes neither.
    const std::vector<hsize_t> limits(dims.size(), H5S_UNLIMITED);
    const Id space(
        dims.empty() ? H5Screate(H5S_SCALAR)
                     : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), limits.data()),
        H5Sclose);
    const Id creation(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!dims.empty()) {
        std::vector<hsize_t> chunk(dims.size(), 1);
        // A chunk side must be at least 1 even where the dimension is 0. Shape {1000, 256} gets
        // chunks of {1, 64}, and {5, 0} gets {1, 1}.
        chunk.back() = std::clamp<hsize_t>(dims.back(), 1, 64);
        H5Pset_chunk(creation, static_cast<int>(chunk.size()), chunk.data());
    }
    const Id dataset(
        H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, creation, H5P_DEFAULT), H5Dclose);
    const H5T_class_t kind = H5Tget_class(type);
    size_t count = 1;
    // Counts the values but stops at 4097, testing `d` before multiplying so that 2^40 cannot
    // overflow the product. {64, 64} gives 4096 and is filled; {64, 65} gives 4097 and is not.
    for (hsize_t d : dims) count = d > 4096 || count * d > 4096 ? 4097 : count * d;
    if (!dataset.Valid() || count > 4096 || (kind != H5T_INTEGER && kind != H5T_FLOAT)) return;
    std::vector<double> values(count);
    for (double& v : values) v = Value(random);
    // HDF5 converts the doubles to the dataset's own type while writing, so one list of values
    // serves integers and floats of any size and byte order.
    H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
}

inline std::vector<hsize_t> DimensionsOf(hid_t file, const std::string& path) {
    const Id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    const Id space(H5Dget_space(dataset), H5Sclose);
    // The rank is 0 for a scalar and negative on failure; both give an empty vector, and the clamp
    // keeps a negative rank from becoming a huge length.
    std::vector<hsize_t> dims(std::max(H5Sget_simple_extent_ndims(space), 0));
    H5Sget_simple_extent_dims(space, dims.data(), nullptr);
    return dims;
}

// New values, a new shape or a new type, or the stored bytes mutated as libFuzzer mutates inputs.
inline void EditDataset(hid_t file, const std::string& path, Random& random) {
    std::vector<hsize_t> dims = DimensionsOf(file, path);
    // Stays open while Replace deletes the link. HDF5 keeps an unlinked object until its last
    // handle is closed.
    const Id dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    const Id stored(H5Dget_type(dataset), H5Tclose);
    const size_t size = H5Tget_size(stored);
    size_t count = 1;
    for (hsize_t d : dims) count = d > 4096 || count * d > 4096 ? 4097 : count * d;
    const H5T_class_t kind = H5Tget_class(stored);
    const bool numbers = kind == H5T_INTEGER || kind == H5T_FLOAT;
    // Strings, compounds and other types that are not numbers fail the tests of cases 0 and 1 and
    // fall through to a change of shape.
    switch (random() % 4) {
        case 0:  // new values, same shape and type
            if (numbers) return Replace(file, path, dims, Id(H5Tcopy(stored), H5Tclose), random);
            [[fallthrough]];
        case 1:
            // Bounds the buffer to 64 KiB as well as 4096 values: with a type padded to 4096
            // bytes, 16 values still pass and 17 fall through. An empty dataset has no bytes to
            // mutate.
            if (numbers && count >= 1 && count <= 4096 && count * size <= 1 << 16) {
                std::vector<uint8_t> bytes(count * size);
                H5Dread(dataset, stored, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
                // Reading and writing use the stored type, so no conversion alters the mutated
                // bits. The returned size is ignored because the whole buffer is written back and
                // the shape stays.
                LLVMFuzzerMutate(bytes.data(), bytes.size(), bytes.size());
                H5Dwrite(dataset, stored, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
                return;
            }
            [[fallthrough]];
        case 2: {  // another shape: a dimension changed, added or removed
            // An empty shape uses position 0, which is valid for the insertion below. The other
            // two changes skip it, and the scalar is then replaced with its shape kept.
            const size_t at = dims.empty() ? 0 : random() % dims.size();
            switch (random() % 3) {
                case 0:
                    if (!dims.empty()) dims[at] = Dimension(random);
                    break;
                case 1:
                    if (dims.size() < 5) dims.insert(dims.begin() + at, Dimension(random));
                    break;
                default:
                    if (!dims.empty()) dims.erase(dims.begin() + at);
            }
            return Replace(file, path, dims, Id(H5Tcopy(stored), H5Tclose), random);
        }
        default:
            return Replace(file, path, dims, Type(random), random);
    }
}

// `class` as one string, several, a number, no string at all, or gone.
inline void EditClass(hid_t file, const std::string& path, Random& random) {
    const Id object(H5Oopen(file, path.c_str(), H5P_DEFAULT), H5Oclose);
    if (!object.Valid()) return;
    // Creating an attribute fails while one of that name exists. Deleting a missing one fails too,
    // without harm.
    H5Adelete(object, "class");
    if (random() % 8 == 0) return;
    const std::string text =
        Pick<const char*>(random, {"uff.channel_data", "uff.channel_data   ", "uff.wave", ""});
    const bool variable = random() % 2;
    const hsize_t count = Pick<hsize_t>(random, {0, 1, 1, 2, 3});
    Id type(H5Tcopy(random() % 6 == 0 ? H5T_STD_I32LE : H5T_C_S1), H5Tclose);
    if (H5Tget_class(type) == H5T_STRING) {
        // HDF5 refuses a string size of 0, so the empty text takes one byte. "uff.channel_data"
        // gets exactly 16, which leaves no room for a terminator whatever padding is drawn.
        H5Tset_size(type, variable ? H5T_VARIABLE : std::max<size_t>(text.size(), 1));
        H5Tset_strpad(type, Pick(random, {H5T_STR_NULLTERM, H5T_STR_NULLPAD, H5T_STR_SPACEPAD}));
    }
    const Id space(random() % 3 == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr),
                   H5Sclose);
    const Id attribute(H5Acreate2(object, "class", type, space, H5P_DEFAULT, H5P_DEFAULT),
                       H5Aclose);
    // A scalar holds one value even when `count` was drawn as 0, so the buffers below always have
    // at least one.
    const size_t values = std::max<size_t>(count, 1);
    if (H5Tget_class(type) != H5T_STRING) {
        const std::vector<int32_t> numbers(values, 7);
        H5Awrite(attribute, H5T_NATIVE_INT32, numbers.data());
    } else if (variable) {
        const std::vector<const char*> strings(values, text.c_str());
        H5Awrite(attribute, type, strings.data());
    } else {
        std::string fixed;
        // Fixed-size strings lie end to end, each as long as the type: three of "uff.wave" make 24
        // bytes, and an empty one is a single zero byte.
        for (size_t i = 0; i < values; ++i) fixed += text.empty() ? std::string(1, '\0') : text;
        H5Awrite(attribute, type, fixed.data());
    }
}

// An object removed, swapped for a group or a number, linked elsewhere, or stored on a device.
inline void EditObject(hid_t file, const std::string& path, const std::vector<std::string>& paths,
                       Random& random) {
    switch (random() % 6) {
        case 0:
            H5Ldelete(file, path.c_str(), H5P_DEFAULT);
            return;
        case 1:
            H5Ldelete(file, path.c_str(), H5P_DEFAULT);
            Id(H5Gcreate2(file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
            return;
        case 2:
            return Replace(file, path, {1, 1}, Id(H5Tcopy(H5T_IEEE_F32LE), H5Tclose), random);
        case 3: {  // another object of the file under this name
            // May be the same path or one below it. The hard link then finds nothing and the name
            // stays removed, while a soft link is still created, since its target need not exist.
            // A parent group as target makes a loop.
            const std::string& other = paths[random() % paths.size()];
            H5Ldelete(file, path.c_str(), H5P_DEFAULT);
            if (random() % 2) {
                H5Lcreate_hard(file, other.c_str(), file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT);
            } else {
                // The slash makes the target absolute; without it, the path would be looked up
                // from the group that holds the link.
                H5Lcreate_soft(("/" + other).c_str(), file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT);
            }
            return;
        }
        case 4:
            H5Ldelete(file, path.c_str(), H5P_DEFAULT);
            // Only the two names are stored; the other file is not opened until someone follows
            // the link.
            H5Lcreate_external(Pick<const char*>(random, {"/dev/zero", "/dev/null/none.h5"}),
                               "/channel_data", file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT);
            return;
        default: {  // values in a file of raw bytes
            H5Ldelete(file, path.c_str(), H5P_DEFAULT);
            const hsize_t dims[2] = {1, 1};
            // Fixed dimensions and no chunks, unlike in Replace, because external storage needs a
            // contiguous layout.
            const Id space(H5Screate_simple(2, dims, nullptr), H5Sclose);
            const Id creation(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
            H5Pset_external(creation, "/dev/zero", 0, H5F_UNLIMITED);
            Id(H5Dcreate2(file, path.c_str(), H5T_IEEE_F32LE, space, H5P_DEFAULT, creation,
                          H5P_DEFAULT),
               H5Dclose);
        }
    }
}

// Another wave: a copy of one under the next number, or under a number out of turn.
inline void AddWave(hid_t file, Random& random) {
    const std::vector<std::string> paths = Paths(file);
    std::vector<std::string> waves;
    for (const std::string& p : paths) {
        // The prefix has 31 characters, so a length of 35 leaves four for the number and shuts out
        // longer paths, such as the members of a wave.
        if (p.rfind("channel_data/sequence/sequence_", 0) == 0 && p.size() == 35)
            waves.push_back(p);
    }
    if (waves.empty()) return;
    char name[64];
    // Two times in three the count plus one: three waves lead to sequence_0004. If that name is
    // taken, as when 0001 and 0003 remain and the count gives 0003, the copy fails and the file
    // stays as it is.
    const unsigned number =
        random() % 3 ? static_cast<unsigned>(waves.size()) + 1 : random() % 10000;
    std::snprintf(name, sizeof name, "channel_data/sequence/sequence_%04u", number);
    H5Ocopy(file, waves[random() % waves.size()].c_str(), file, name, H5P_DEFAULT, H5P_DEFAULT);
}

// What is left of the file, in a new one: the root's links, objects copied with their own.
inline std::vector<uint8_t> Repacked(hid_t file) {
    const Id packed = MemoryFile(nullptr, 0);
    if (!packed.Valid()) return {};
    H5Literate(
        file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
        [](hid_t group, const char* name, const H5L_info_t* link, void* into) -> herr_t {
            const hid_t to = *static_cast<const Id*>(into);
            // Only soft and external links carry a value; for a hard link the union holds no such
            // size.
            std::vector<char> value(link->type == H5L_TYPE_HARD ? 0 : link->u.val_size);
            if (link->type == H5L_TYPE_HARD) {
                // Copies a group with everything below it. Each call stands alone, so an object
                // shared by two of the root's links is copied twice.
                H5Ocopy(group, name, to, name, H5P_DEFAULT, H5P_DEFAULT);
            } else if (H5Lget_val(group, name, value.data(), value.size(), H5P_DEFAULT) >= 0) {
                // Both pointers end up inside `value`: a soft link's value is its target path, an
                // external link's packs the file name and the object path, which the unpacking
                // call separates.
                const char *target = value.data(), *object = nullptr;
                if (link->type == H5L_TYPE_SOFT) {
                    H5Lcreate_soft(target, to, name, H5P_DEFAULT, H5P_DEFAULT);
                } else if (H5Lunpack_elink_val(value.data(), value.size(), nullptr, &target,
                                               &object) >= 0) {
                    H5Lcreate_external(target, object, to, name, H5P_DEFAULT, H5P_DEFAULT);
                }
            }
            // Goes on even when a copy failed, so one broken object does not cost the others.
            return 0;
        },
        const_cast<Id*>(&packed));
    return ImageOf(packed);
}

// One to three edits of the recording in `data`; nothing when it is no file libhdf5 opens.
inline std::vector<uint8_t> Mutate(const uint8_t* data, size_t size, Random& random) {
    // Refused calls are expected here, and HDF5 would otherwise print an error stack for each.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const Id file = MemoryFile(data, size);
    if (!file.Valid()) return {};
    for (unsigned edits = 1 + random() % 3; edits-- > 0;) {
        // Listed anew for each edit, because the one before may have removed, added or renamed
        // links. EditObject relies on the list not being empty.
        const std::vector<std::string> paths = Paths(file);
        if (paths.empty()) break;
        const std::string& path = paths[random() % paths.size()];
        // Five draws in eight go to a dataset edit, which does nothing when the path is a group or
        // a link that is not hard.
        switch (random() % 8) {
            case 0:
                EditClass(file, random() % 2 ? "channel_data" : path.c_str(), random);
                break;
            case 1:
                AddWave(file, random);
                break;
            case 2:
                EditObject(file, path, paths, random);
                break;
            default:
                if (IsDataset(file, path)) EditDataset(file, path, random);
        }
    }
    // Removed objects leave their room behind: a file that grew is written anew.
    std::vector<uint8_t> image = ImageOf(file);
    // Growth of up to 16 KiB is accepted as it is: from 100000 bytes, an image of 116384 is
    // returned and one of 116385 is repacked.
    return image.size() > size + (16 << 10) ? Repacked(file) : image;
}

}  // namespace uff_fuzz
