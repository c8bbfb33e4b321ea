// A folder of a test's own under the system's temporary folder ($TMPDIR, else
// /tmp), removed with everything in it when the object goes.
#pragma once

#include <string>

class TempDir {
public:
    // The folder's name starts with prefix and ends in six random characters.
    explicit TempDir(const std::string& prefix = "zantrope");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made (tests check it with
    // ASSERT_FALSE(dir.Path().empty())).
    const std::string& Path() const { return m_path; }
    // The path of a file in the folder (which need not exist).
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Where a copy of the program kept in this folder would have its
    // executable and its settings file (neither is made).
    std::string ExePath() const { return File("zantrope"); }
    std::string IniPath() const { return File("zantrope.ini"); }
    // Writes bytes to a file in the folder, replacing what it held; false
    // when it could not be written.
    bool Write(const std::string& name, const std::string& bytes) const;
    // What a file in the folder holds; empty when it cannot be read.
    std::string Read(const std::string& name) const;

private:
    std::string m_path;
};
