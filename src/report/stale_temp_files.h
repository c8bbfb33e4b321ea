// Temporary files that the position file's rewrite leaves behind when the
// program is killed between creating one and renaming it over the position
// file: "<position file>.XXXXXX", with six characters of [A-Za-z0-9].
#pragma once

#include <string>

// Removes such files beside posFilePath: only names of exactly that pattern,
// only regular files (no links) owned by the user, and only those untouched
// for at least minAgeSeconds, so that a rewrite in progress of a program
// that writes the same file is left alone. Returns how many were removed.
int RemoveStalePositionTempFiles(const std::string& posFilePath, int minAgeSeconds = 2);

// Whether name is posFileName followed by the temporary files' suffix.
bool IsPositionTempName(const std::string& name, const std::string& posFileName);
