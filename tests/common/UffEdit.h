#pragma once

// Recordings edited in place with libhdf5, into what a file from elsewhere may hold: a dataset of
// another shape, type or value, an attribute of several strings, a wave gone.

#include <hdf5.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace uff_edit {

// `path` open for writing while it lives.
struct EditedFile {
    explicit EditedFile(const std::string& path)
        : id(H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT)) {
        if (id < 0) throw std::runtime_error("cannot edit " + path);
    }
    ~EditedFile() { H5Fclose(id); }
    EditedFile(const EditedFile&) = delete;
    EditedFile& operator=(const EditedFile&) = delete;
    hid_t id;
};

inline void Check(herr_t status, const std::string& what) {
    if (status < 0) throw std::runtime_error("cannot " + what);
}

// Dataset `path` (e.g. "channel_data/probe/geometry") replaced by one of shape `dims` and file
// type `type` holding `values` (float), or nothing written: it is chunked, so that a vast shape
// costs no room and reads as zeros.
inline void ReplaceDataset(hid_t file, const std::string& path, const std::vector<hsize_t>& dims,
                           const std::vector<float>& values = {}, hid_t type = H5T_IEEE_F32LE) {
    if (H5Lexists(file, path.c_str(), H5P_DEFAULT) > 0)
        Check(H5Ldelete(file, path.c_str(), H5P_DEFAULT), "delete " + path);
    const std::vector<hsize_t> limits(dims.size(), H5S_UNLIMITED);
    std::vector<hsize_t> chunk(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) chunk[i] = std::clamp<hsize_t>(dims[i], 1, 64);
    const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), limits.data());
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    Check(H5Pset_chunk(properties, static_cast<int>(chunk.size()), chunk.data()), "chunk " + path);
    const hid_t dataset =
        H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    if (dataset < 0) throw std::runtime_error("cannot create " + path);
    if (!values.empty()) {
        Check(H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
              "write " + path);
    }
    H5Dclose(dataset);
    H5Pclose(properties);
    H5Sclose(space);
}

// Dataset `path` replaced by a 1 x 1 number whose value lies in `external`, a file of raw bytes.
inline void ReplaceByExternalStorage(hid_t file, const std::string& path,
                                     const std::string& external) {
    Check(H5Ldelete(file, path.c_str(), H5P_DEFAULT), "delete " + path);
    const hsize_t dims[2] = {1, 1};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    Check(H5Pset_external(properties, external.c_str(), 0, H5F_UNLIMITED), "store in " + external);
    const hid_t dataset =
        H5Dcreate2(file, path.c_str(), H5T_IEEE_F32LE, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    if (dataset < 0) throw std::runtime_error("cannot create " + path);
    H5Dclose(dataset);
    H5Pclose(properties);
    H5Sclose(space);
}

// Object `path` replaced by a link to object `target` of file `other`.
inline void ReplaceByExternalLink(hid_t file, const std::string& path, const std::string& other,
                                  const std::string& target) {
    Check(H5Ldelete(file, path.c_str(), H5P_DEFAULT), "delete " + path);
    Check(H5Lcreate_external(other.c_str(), target.c_str(), file, path.c_str(), H5P_DEFAULT,
                             H5P_DEFAULT),
          "link " + path);
}

// A number as the format stores it: a 1 x 1 array.
inline void ReplaceNumber(hid_t file, const std::string& path, float value) {
    ReplaceDataset(file, path, {1, 1}, {value});
}

// Attribute `name` of object `path` replaced by an array of `strings`, fixed or variable length.
inline void ReplaceStringsAttribute(hid_t file, const std::string& path, const std::string& name,
                                    const std::vector<std::string>& strings, bool variable) {
    const hid_t object = H5Oopen(file, path.c_str(), H5P_DEFAULT);
    if (object < 0) throw std::runtime_error("cannot open " + path);
    if (H5Aexists(object, name.c_str()) > 0)
        Check(H5Adelete(object, name.c_str()), "delete " + name);
    const hid_t type = H5Tcopy(H5T_C_S1);
    std::vector<const char*> pointers;
    std::string fixed;
    size_t longest = 1;
    for (const std::string& s : strings) longest = std::max(longest, s.size());
    for (const std::string& s : strings) {
        pointers.push_back(s.c_str());
        fixed += s + std::string(longest - s.size(), '\0');
    }
    Check(H5Tset_size(type, variable ? H5T_VARIABLE : longest), "size a string");
    const hsize_t count = strings.size();
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t attribute = H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
    const void* data = variable ? static_cast<const void*>(pointers.data()) : fixed.data();
    Check(H5Awrite(attribute, type, data), "write " + name);
    H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    H5Oclose(object);
}

// Attribute `name` of object `path` replaced by an integer.
inline void ReplaceIntegerAttribute(hid_t file, const std::string& path, const std::string& name,
                                    int value) {
    const hid_t object = H5Oopen(file, path.c_str(), H5P_DEFAULT);
    if (object < 0) throw std::runtime_error("cannot open " + path);
    if (H5Aexists(object, name.c_str()) > 0)
        Check(H5Adelete(object, name.c_str()), "delete " + name);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute =
        H5Acreate2(object, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
    Check(H5Awrite(attribute, H5T_NATIVE_INT, &value), "write " + name);
    H5Aclose(attribute);
    H5Sclose(space);
    H5Oclose(object);
}

inline void Delete(hid_t file, const std::string& path) {
    Check(H5Ldelete(file, path.c_str(), H5P_DEFAULT), "delete " + path);
}

}  // namespace uff_edit
