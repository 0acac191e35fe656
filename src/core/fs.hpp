#pragma once
// Whole-file input and output of corvane::core. Both helpers log a warning (unless quiet) and
// return false on failure; neither throws. Bytes are read and written unchanged (no CR LF
// translation). Safe from any thread; concurrent writers of one file are the callers' business.

#include <string>

namespace corvane::core {

// Reads the whole file into out. A missing file leaves out untouched.
bool read_file(const std::string& file_name, std::string& out, bool quiet);
// Replaces the file's content with text; creates the file but never its folder.
bool write_file(const std::string& file_name, const std::string& text, bool quiet);

}  // namespace corvane::core
