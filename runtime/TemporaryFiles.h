#pragma once
// The cleanup of temporary files at shut-down: old programs of the suite in the working folder, the
// data folder "tmp" and, when asked, the system's temporary and spool folders. It never follows a
// symbolic link out of the folder it cleans.
#include <string>

void CleanTemporaryFiles(bool IncludeSystem);
void CleanFolderChecked(const std::string& path);
void CleanFolder(const std::string& root, const std::string& path);
bool IsPictureFile(const std::string& name);
std::string UpperExtension(const std::string& name);
// The printer spool folder; empty on this platform.
std::string SpoolFolder();
