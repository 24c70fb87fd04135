/*
 * Turns libhdf5's C calls into functions that throw std::runtime_error on a failed id or status,
 * with Handle closing each id they obtain. Writers create a group or dataset and then attach the
 * attributes that describe it. Readers refuse links first, open the object, check its type and
 * shape, and allocate the result after that, because sizes come from the file. PathOf and
 * ObjectPath build the names used in the readers' messages. Returned group handles must outlive
 * the calls that use their ids as parents.
 */
#include "Hdf5.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ostrel::scan::hdf5 {

namespace {

// Hands a good id back, so that a create or open call can be wrapped where its result is used.
// `what` completes "cannot ...", so callers begin it with a verb.
hid_t Check(hid_t id, const std::string& what) {
    if (id < 0) throw std::runtime_error("HDF5: cannot " + what);
    return id;
}

void Check(herr_t status, const std::string& what) {
    if (status < 0) throw std::runtime_error("HDF5: cannot " + what);
}

// The null maximum dimensions fix the extent at `dims`: an object made with this dataspace cannot
// grow later.
Handle Space(const std::vector<hsize_t>& dims) {
    return Handle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose,
                  "make a dataspace");
}

void SetIntegerAttribute(hid_t object, const std::string& name, const std::vector<int32_t>& v) {
    const Handle space = Space({v.size()});
    // The stored type is little-endian whatever the machine, while H5Awrite below is told the
    // memory holds native integers; libhdf5 converts between the two.
    const Handle attribute(
        H5Acreate2(object, name.c_str(), H5T_STD_I32LE, space.Id(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose, "create attribute " + name);
    Check(H5Awrite(attribute.Id(), H5T_NATIVE_INT32, v.data()), "write attribute " + name);
}

// An object's path in the file without the leading slash ("" for the root group).
std::string ObjectPath(hid_t object) {
    std::string path(256, '\0');
    ssize_t length = H5Iget_name(object, path.data(), path.size());
    // H5Iget_name returns the full length without the terminator, even when the buffer cut the
    // name short. A path of 300 characters thus returns 300, and the second call gets 301 bytes.
    if (length >= static_cast<ssize_t>(path.size())) {
        path.assign(static_cast<size_t>(length) + 1, '\0');
        length = H5Iget_name(object, path.data(), path.size());
    }
    // A failed or nameless lookup leaves an empty path, which callers cannot tell from the root
    // group.
    path.resize(length > 0 ? static_cast<size_t>(length) : 0);
    // For "/" alone the search finds nothing and returns npos; the min turns that into the size,
    // so substr gives "" instead of throwing.
    return path.substr(std::min(path.find_first_not_of('/'), path.size()));
}

// Must run before the object is opened, since opening follows the link. When the link cannot be
// queried, a missing name for instance, nothing is thrown here and the open that follows reports
// the failure.
void CheckHardLink(hid_t parent, const std::string& name) {
    H5L_info_t link;
    if (H5Lget_info(parent, name.c_str(), &link, H5P_DEFAULT) >= 0 && link.type != H5L_TYPE_HARD) {
        throw std::runtime_error("HDF5: " + PathOf(parent, name) + " is a link (" +
                                 (link.type == H5L_TYPE_SOFT ? "soft" : "to another file") +
                                 "), not an object of the file");
    }
}

// Strings longer than this are no names of the format's.
constexpr size_t MAX_STRING = 4096;

std::string FixedString(hid_t attribute, hid_t type, const std::string& what) {
    const size_t size = H5Tget_size(type);
    // The size is the file's claim, so it is bounded before a buffer of that size is allocated.
    if (size == 0 || size > MAX_STRING) {
        throw std::runtime_error(fmt::format("HDF5: {} is a string of {} bytes", what, size));
    }
    std::string value(size, '\0');
    Check(H5Aread(attribute, type, value.data()), "read " + what);
    // The text ends at the first NUL; a string that fills its whole size has none and is kept
    // entire.
    value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
    // "ab" padded to four bytes has its last other character at index 1, so the erase starts at 2.
    // With nothing but spaces, npos + 1 wraps to 0 and the value becomes empty.
    if (H5Tget_strpad(type) == H5T_STR_SPACEPAD) value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// H5Aread allocates the text itself and stores a pointer to it, which is why H5free_memory has to
// release it. The copy stops at MAX_STRING + 1 characters: enough to tell that a string is too
// long without copying all of it. The buffer is released before the length check, so the refusal
// does not leak it.
std::string VariableString(hid_t attribute, hid_t type, const std::string& what) {
    char* text = nullptr;
    Check(H5Aread(attribute, type, &text), "read " + what);
    std::string value = text != nullptr ? std::string(text, strnlen(text, MAX_STRING + 1)) : "";
    H5free_memory(text);
    if (value.size() > MAX_STRING) {
        throw std::runtime_error(
            fmt::format("HDF5: {} is a string of more than {} bytes", what, MAX_STRING));
    }
    return value;
}

}  // namespace

// When Check throws here the object was never constructed, so no destructor runs and the bad id is
// not passed to `close`.
Handle::Handle(hid_t id, herr_t (*close)(hid_t), const std::string& what)
    : id_(Check(id, what)), close_(close) {}

// Ignores the status of closing, as a destructor must not throw; call Close() where a failure
// matters.
Handle::~Handle() {
    if (id_ >= 0) close_(id_);
}

Handle::Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    // Without this test a self-move would close the id and then keep it, to be closed a second
    // time by the destructor.
    if (this != &other) {
        if (id_ >= 0) close_(id_);
        id_ = std::exchange(other.id_, -1);
        close_ = other.close_;
    }
    return *this;
}

void Handle::Close() {
    if (id_ < 0) return;
    // The id is given up before the status is checked, so a close that fails and throws is not
    // repeated by the destructor.
    const herr_t status = close_(std::exchange(id_, -1));
    Check(status, "close");
}

// The current handler is saved before it is replaced, and the destructor puts it back. Nested
// objects therefore have to end in reverse order, as scopes do.
QuietErrors::QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

QuietErrors::~QuietErrors() {
    H5Eset_auto2(H5E_DEFAULT, function_, data_);
}

void SetStringAttribute(hid_t object, const std::string& name, const std::string& value) {
    const Handle type(H5Tcopy(H5T_C_S1), H5Tclose, "copy a type");
    // HDF5 refuses a string type of size 0, so an empty value is stored as one byte, the NUL that
    // c_str() ends with.
    Check(H5Tset_size(type.Id(), std::max<size_t>(value.size(), 1)), "size a string");
    Check(H5Tset_strpad(type.Id(), H5T_STR_NULLTERM), "pad a string");
    const Handle space(H5Screate(H5S_SCALAR), H5Sclose, "make a dataspace");
    const Handle attribute(
        H5Acreate2(object, name.c_str(), type.Id(), space.Id(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
        "create attribute " + name);
    Check(H5Awrite(attribute.Id(), type.Id(), value.c_str()), "write attribute " + name);
}

void SetNumberAttributes(hid_t object, const std::string& name) {
    SetStringAttribute(object, "class", "single");
    SetStringAttribute(object, "name", name);
    SetIntegerAttribute(object, "complex", {0});
    SetIntegerAttribute(object, "imaginary", {0});
}

// `size` becomes the pair {1, count}, while `array` follows `list` alone: a count of 3 without
// `list` still writes 0. Parent groups have to exist already, as the default link properties
// create none on the way.
Handle CreateObject(hid_t parent, const std::string& name, const std::string& cls, uint32_t count,
                    bool list) {
    Handle group(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
                 "create group " + name);
    SetStringAttribute(group.Id(), "class", cls);
    SetStringAttribute(group.Id(), "name", name);
    SetIntegerAttribute(group.Id(), "size", {1, static_cast<int32_t>(count)});
    SetIntegerAttribute(group.Id(), "array", {list ? 1 : 0});
    return group;
}

// `values` must hold as many floats as the product of `dims`, six for {2, 3}: H5Dwrite takes the
// count from the dataspace and knows nothing of the vector's length.
void WriteArray(hid_t parent, const std::string& name, const std::vector<hsize_t>& dims,
                const std::vector<float>& values) {
    const Handle space = Space(dims);
    const Handle dataset(H5Dcreate2(parent, name.c_str(), H5T_IEEE_F32LE, space.Id(), H5P_DEFAULT,
                                    H5P_DEFAULT, H5P_DEFAULT),
                         H5Dclose, "create dataset " + name);
    Check(H5Dwrite(dataset.Id(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
          "write dataset " + name);
    SetNumberAttributes(dataset.Id(), name);
}

void WriteNumber(hid_t parent, const std::string& name, double value) {
    WriteArray(parent, name, {1, 1}, {static_cast<float>(value)});
}

void WriteString(hid_t parent, const std::string& name, const std::string& text) {
    // One code per byte of the text, with no decoding: "abc" becomes 97, 98, 99 in a 3 x 1
    // dataset.
    std::vector<uint16_t> codes(text.begin(), text.end());
    const Handle space = Space({codes.size(), 1});
    const Handle dataset(H5Dcreate2(parent, name.c_str(), H5T_STD_U16LE, space.Id(), H5P_DEFAULT,
                                    H5P_DEFAULT, H5P_DEFAULT),
                         H5Dclose, "create dataset " + name);
    Check(H5Dwrite(dataset.Id(), H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, codes.data()),
          "write dataset " + name);
    SetStringAttribute(dataset.Id(), "class", "char");
    SetStringAttribute(dataset.Id(), "name", name);
}

// Tests the link and not what it leads to, so a dangling soft link exists too. A negative result,
// a failed query, counts as absent.
bool Exists(hid_t parent, const std::string& name) {
    return H5Lexists(parent, name.c_str(), H5P_DEFAULT) > 0;
}

Handle OpenGroup(hid_t parent, const std::string& name) {
    CheckHardLink(parent, name);
    return Handle(H5Gopen2(parent, name.c_str(), H5P_DEFAULT), H5Gclose,
                  "open group " + PathOf(parent, name));
}

Handle OpenDataset(hid_t parent, const std::string& name) {
    CheckHardLink(parent, name);
    const std::string what = PathOf(parent, name);
    Handle dataset(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose, "open dataset " + what);
    const Handle creation(H5Dget_create_plist(dataset.Id()), H5Pclose,
                          "read the layout of " + what);
    // The creation properties tell where the values are kept before any are read. Comparing the
    // external count with 0 also refuses the negative result of a failed query.
    if (H5Pget_layout(creation.Id()) == H5D_VIRTUAL || H5Pget_external_count(creation.Id()) != 0) {
        throw std::runtime_error("HDF5: the values of " + what + " lie in other files");
    }
    return dataset;
}

std::string PathOf(hid_t parent, const std::string& name) {
    const std::string path = ObjectPath(parent);
    return path.empty() ? name : path + "/" + name;
}

std::string ReadStringAttribute(hid_t object, const std::string& name) {
    const std::string path = ObjectPath(object);
    const std::string what = "attribute " + name + " of " + (path.empty() ? "/" : path);
    const Handle attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose, "open " + what);
    const Handle type(H5Aget_type(attribute.Id()), H5Tclose, "read the type of " + what);
    if (H5Tget_class(type.Id()) != H5T_STRING) {
        throw std::runtime_error("HDF5: " + what + " is no string");
    }
    // One string only: the buffers below hold one.
    const Handle space(H5Aget_space(attribute.Id()), H5Sclose, "read the dataspace of " + what);
    const hssize_t strings = H5Sget_simple_extent_npoints(space.Id());
    // Also refuses an empty dataspace, which has 0 elements, and the negative count of a failed
    // call.
    if (strings != 1) {
        throw std::runtime_error(fmt::format("HDF5: {} holds {} strings, not one", what, strings));
    }
    // The two kinds need different buffers: H5Aread writes a pointer for a variable-length string
    // and the characters themselves for a fixed one.
    return H5Tis_variable_str(type.Id()) > 0 ? VariableString(attribute.Id(), type.Id(), what)
                                             : FixedString(attribute.Id(), type.Id(), what);
}

std::vector<hsize_t> Dimensions(hid_t dataset, const std::string& what) {
    const Handle space(H5Dget_space(dataset), H5Sclose, "read the dataspace of " + what);
    const H5S_class_t kind = H5Sget_simple_extent_type(space.Id());
    if (kind != H5S_SIMPLE && kind != H5S_SCALAR) {
        throw std::runtime_error("HDF5: " + what + " holds no values");
    }
    const int rank = H5Sget_simple_extent_ndims(space.Id());
    // A failed call returns a negative rank, which the cast below would turn into an enormous
    // vector size.
    Check(static_cast<herr_t>(rank), "read the rank of " + what);
    std::vector<hsize_t> dims(static_cast<size_t>(rank));
    Check(static_cast<herr_t>(H5Sget_simple_extent_dims(space.Id(), dims.data(), nullptr)),
          "read the dimensions of " + what);
    return dims;
}

std::vector<hsize_t> ShapeOf(hid_t parent, const std::string& name) {
    const std::string what = PathOf(parent, name);
    const Handle dataset = OpenDataset(parent, name);
    return Dimensions(dataset.Id(), what);
}

// Divides before multiplying, so the product cannot overflow: with a limit of 100, {30, 4} stops
// at 4 > 100 / 30 = 3. Once a dimension is 0 the product stays 0 and the division is skipped. No
// dimensions count as one value, and `*count` is left alone when the answer is false.
bool CountValues(const std::vector<hsize_t>& dims, size_t limit, size_t* count) {
    size_t values = 1;
    for (hsize_t d : dims) {
        if (d == 0)
            values = 0;
        else if (values != 0 && d > limit / values)
            return false;
        else
            values *= d;
    }
    if (values > limit) return false;
    *count = values;
    return true;
}

std::string ShapeText(const std::vector<hsize_t>& dims) {
    if (dims.empty()) return "a scalar";
    std::string text = std::to_string(dims[0]);
    for (size_t i = 1; i < dims.size(); ++i) text += " x " + std::to_string(dims[i]);
    return text;
}

bool IsRealType(hid_t type) {
    const size_t size = H5Tget_size(type);
    switch (H5Tget_class(type)) {
        case H5T_INTEGER:
            return size == 1 || size == 2 || size == 4 || size == 8;
        case H5T_FLOAT:
            return size == 2 || size == 4 || size == 8;
        default:
            return false;
    }
}

std::vector<float> ReadArray(hid_t parent, const std::string& name, size_t limit,
                             std::vector<hsize_t>* dims) {
    const std::string what = PathOf(parent, name);
    const Handle dataset = OpenDataset(parent, name);
    const Handle type(H5Dget_type(dataset.Id()), H5Tclose, "read the type of " + what);
    if (!IsRealType(type.Id()))
        throw std::runtime_error("HDF5: " + what + " holds no real numbers");
    const std::vector<hsize_t> shape = Dimensions(dataset.Id(), what);
    size_t count = 0;
    // Has to come before the allocation below, whose size would otherwise be whatever the file
    // states.
    if (!CountValues(shape, limit, &count)) {
        throw std::runtime_error(
            fmt::format("HDF5: {} is {}, more than {} values", what, ShapeText(shape), limit));
    }
    std::vector<float> values(count);
    if (count > 0) {
        // libhdf5 converts the stored type to float, so large integers are rounded: 16777217
        // arrives as 16777216.
        Check(H5Dread(dataset.Id(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
              "read dataset " + what);
    }
    if (dims != nullptr) *dims = shape;
    return values;
}

float ReadNumber(hid_t parent, const std::string& name) {
    const std::vector<hsize_t> dims = ShapeOf(parent, name);
    size_t count = 0;
    // The rank is free: a scalar, {1} and {1, 1} all pass. {2} exceeds the limit of 1, while {0}
    // is within it and is caught by the count, which keeps the [0] below off an empty vector.
    if (!CountValues(dims, 1, &count) || count != 1) {
        throw std::runtime_error("HDF5: " + PathOf(parent, name) + " is " + ShapeText(dims) +
                                 ", not one number");
    }
    return ReadArray(parent, name, 1)[0];
}

// Counts from 1 and stops at the first gap: with 0001, 0002 and 0004 present, two names return.
// The four digits are a minimum width, so item 10000 has five. A result of `limit` names does not
// tell whether more follow.
std::vector<std::string> ListItems(hid_t list, const std::string& field, size_t limit) {
    std::vector<std::string> items;
    for (uint32_t i = 1; items.size() < limit; ++i) {
        std::string item = fmt::format("{}_{:04}", field, i);
        if (!Exists(list, item)) break;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace ostrel::scan::hdf5
