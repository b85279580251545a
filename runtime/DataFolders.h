#pragma once
// The per-user data folders under APPDATA/Kveldor/ ("etc", "log", "tmp", "programs", ...): each
// recorded in the settings store's "FOLDERS" section, made with its default path when the
// recorded one is missing, and the install tree of the suite.
#include <string>

// APPDATA + "/Kveldor/".
std::string DataRoot();
// The folder's full path ending in '/': the recorded one when it exists, else the default,
// created and recorded. Saves the settings file.
std::string GetFolder(const std::string& name);
// Creates one folder; logs one line; returns 0 or the operating system's error code.
int mkdirsafe(const std::string& path);
// One step of the install tree: mkdirsafe of root + name, then SetFolder.
void CreateDataFolder(const std::string& name);
// Records "doc" and builds and records the 24 folders of the install tree.
void CreateFolderTree();
