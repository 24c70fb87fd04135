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

// Reading. A file from elsewhere may hold anything: every read checks the object's shape and
// type first, and a refusal names the object by its path in the file.
bool Exists(hid_t parent, const std::string& name);
// Objects of this file only: a link (which may lead into another file) or a dataset whose values
// lie in other files (external storage, a virtual dataset) is refused, so that a file cannot make
// the reader open another path, a device or a FIFO among them.
Handle OpenGroup(hid_t parent, const std::string& name);
Handle OpenDataset(hid_t parent, const std::string& name);
// `name` under `parent` as a path in the file, e.g. "channel_data/probe/geometry".
std::string PathOf(hid_t parent, const std::string& name);
// One string, fixed or variable length, in a scalar or one-element attribute.
std::string ReadStringAttribute(hid_t object, const std::string& name);
// The dimensions of a dataset (none for a scalar); `what` names it in a refusal.
std::vector<hsize_t> Dimensions(hid_t dataset, const std::string& what);
// The dimensions of dataset `name` under `parent`.
std::vector<hsize_t> ShapeOf(hid_t parent, const std::string& name);
// The values of a shape; false when they pass `limit` (or overflow counting).
bool CountValues(const std::vector<hsize_t>& dims, size_t limit, size_t* count);
// "4 x 7" of a shape.
std::string ShapeText(const std::vector<hsize_t>& dims);
// Integers of 1, 2, 4 or 8 bytes, or floating point of 2, 4 or 8: the numbers a file from elsewhere
// may hold (libhdf5 sizes its conversion buffers from a type's size, whatever a file says).
bool IsRealType(hid_t type);
// Any real dataset (integers or floating point) of at most `limit` values, converted to single
// precision, with its dimensions.
std::vector<float> ReadArray(hid_t parent, const std::string& name, size_t limit,
                             std::vector<hsize_t>* dims = nullptr);
// A real dataset of exactly one value.
float ReadNumber(hid_t parent, const std::string& name);
// Subgroups named <field>_0001, <field>_0002, ... of a list group, in order; at most `limit`.
std::vector<std::string> ListItems(hid_t list, const std::string& field, size_t limit);

}  // namespace ostrel::scan::hdf5
