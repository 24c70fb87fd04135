#pragma once

// The page's files (HTML, script, style), embedded in the program when it is built.

#include <string_view>
#include <vector>

struct PageFile {
    std::string_view path;  // as requested, e.g. "/view.js"
    std::string_view type;  // Content-Type
    std::string_view content;
};

const std::vector<PageFile>& PageFiles();
