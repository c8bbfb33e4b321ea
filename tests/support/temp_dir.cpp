/*
 * Makes a uniquely named folder, reads and writes whole files in it, and deletes the tree at the
 * end, with failures shown by an empty path, a false result or an empty string.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

TempDir::TempDir(const std::string& prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    const std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer ending in
    // a null character.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (const char* made = ::mkdtemp(buffer.data())) m_path = made;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    // Folders a test made read-only are opened again first, so that nothing
    // is left behind.
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    // A folder is visited before the iterator descends into it, so its permissions are opened in
    // time for the next increment.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

bool TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing first brings write errors out before the result is taken; a failed open gives false
    // too.
    return static_cast<bool>(out.flush());
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
