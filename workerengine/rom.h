// Worker ROMs: the text a worker's prompts open with, assembled from the
// files of a ROM folder that its "_configuration.md" lists per worker
// ("r<rank>.<left|right>.bootloadout = a.md, b.md", loaded from
// "...bootloaders", else "bootloaders.default", else the ROM folder).
//
// The ROM folder is "marrownode.rom.dir" of the workspace settings file
// (the last line whose key is exactly that wins, its value untrimmed); a
// relative folder lies under the workspace root; without the key it is
// ".Marrowin/rom" there. ROM file names are relative, "/"-separated, with no
// "." or ".." part, and are read below their loader folder without following
// a link there. Each worker's ROM is read once per process run.
//
// Locking: the process's ROM cache is guarded by the engine lock.
#pragma once

#include <functional>
#include <map>
#include <string>

std::string ReadRomDirSetting(const std::string& settingsPath, const std::string& key, const std::string& fallback);
// The folder the process's ROMs are read from.
std::string RomFolder();
std::map<std::string, std::string> ParseRomConfiguration(const std::string& folder);
std::string RomConfigValue(const std::map<std::string, std::string>& config, const std::string& key);
// Appends one listed file ("\n\n" before it when the ROM holds text); an
// unsafe, missing, unreadable or empty file adds nothing.
void LoadRomText(const std::string& loaderFolder, const std::string& name, std::string& rom);
// The worker's ROM from the folder, read afresh.
std::string AssembleRom(const std::string& folder, unsigned rank, unsigned hemisphere);
// The worker's ROM from the process's folder, cached for the process's life.
std::string LoadRom(unsigned rank, unsigned hemisphere);

using RomSource = std::function<std::string(unsigned rank, unsigned hemisphere)>;
