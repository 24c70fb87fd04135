#include "Hdf5.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace ostrel::scan::hdf5 {

namespace {

hid_t Check(hid_t id, const std::string& what) {
    if (id < 0) throw std::runtime_error("HDF5: cannot " + what);
    return id;
}

void Check(herr_t status, const std::string& what) {
    if (status < 0) throw std::runtime_error("HDF5: cannot " + what);
}

Handle Space(const std::vector<hsize_t>& dims) {
    return Handle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose,
                  "make a dataspace");
}

void SetIntegerAttribute(hid_t object, const std::string& name, const std::vector<int32_t>& v) {
    const Handle space = Space({v.size()});
    const Handle attribute(
        H5Acreate2(object, name.c_str(), H5T_STD_I32LE, space.Id(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose, "create attribute " + name);
    Check(H5Awrite(attribute.Id(), H5T_NATIVE_INT32, v.data()), "write attribute " + name);
}

}  // namespace

Handle::Handle(hid_t id, herr_t (*close)(hid_t), const std::string& what)
    : id_(Check(id, what)), close_(close) {}

Handle::~Handle() {
    if (id_ >= 0) close_(id_);
}

Handle::Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        if (id_ >= 0) close_(id_);
        id_ = std::exchange(other.id_, -1);
        close_ = other.close_;
    }
    return *this;
}

void Handle::Close() {
    if (id_ < 0) return;
    const herr_t status = close_(std::exchange(id_, -1));
    Check(status, "close");
}

QuietErrors::QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

QuietErrors::~QuietErrors() {
    H5Eset_auto2(H5E_DEFAULT, function_, data_);
}

void SetStringAttribute(hid_t object, const std::string& name, const std::string& value) {
    const Handle type(H5Tcopy(H5T_C_S1), H5Tclose, "copy a type");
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

bool Exists(hid_t parent, const std::string& name) {
    return H5Lexists(parent, name.c_str(), H5P_DEFAULT) > 0;
}

Handle OpenGroup(hid_t parent, const std::string& name) {
    return Handle(H5Gopen2(parent, name.c_str(), H5P_DEFAULT), H5Gclose, "open group " + name);
}

std::string ReadStringAttribute(hid_t object, const std::string& name) {
    const Handle attribute(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose,
                           "open attribute " + name);
    const Handle type(H5Aget_type(attribute.Id()), H5Tclose, "read the type of " + name);
    if (H5Tget_class(type.Id()) != H5T_STRING) {
        throw std::runtime_error("HDF5: attribute " + name + " is no string");
    }
    if (H5Tis_variable_str(type.Id()) > 0) {
        char* text = nullptr;
        Check(H5Aread(attribute.Id(), type.Id(), &text), "read attribute " + name);
        std::string value = text != nullptr ? text : "";
        H5free_memory(text);
        return value;
    }
    std::string value(H5Tget_size(type.Id()), '\0');
    Check(H5Aread(attribute.Id(), type.Id(), value.data()), "read attribute " + name);
    return value.substr(0, value.find('\0'));
}

std::vector<hsize_t> Dimensions(hid_t dataset) {
    const Handle space(H5Dget_space(dataset), H5Sclose, "read a dataspace");
    const int rank = H5Sget_simple_extent_ndims(space.Id());
    Check(static_cast<herr_t>(rank), "read a rank");
    std::vector<hsize_t> dims(static_cast<size_t>(rank));
    Check(static_cast<herr_t>(H5Sget_simple_extent_dims(space.Id(), dims.data(), nullptr)),
          "read dimensions");
    return dims;
}

std::vector<float> ReadArray(hid_t parent, const std::string& name, std::vector<hsize_t>* dims) {
    const Handle dataset(H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose,
                         "open dataset " + name);
    const std::vector<hsize_t> shape = Dimensions(dataset.Id());
    size_t count = 1;
    for (hsize_t d : shape) count *= d;
    std::vector<float> values(count);
    if (count > 0) {
        Check(H5Dread(dataset.Id(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
              "read dataset " + name);
    }
    if (dims != nullptr) *dims = shape;
    return values;
}

float ReadNumber(hid_t parent, const std::string& name) {
    const std::vector<float> values = ReadArray(parent, name);
    if (values.size() != 1) throw std::runtime_error("HDF5: " + name + " is no number");
    return values[0];
}

std::vector<std::string> ListItems(hid_t list, const std::string& field) {
    std::vector<std::string> items;
    for (uint32_t i = 1;; ++i) {
        std::string item = fmt::format("{}_{:04}", field, i);
        if (!Exists(list, item)) break;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace ostrel::scan::hdf5
