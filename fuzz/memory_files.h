// SQLite's files held in the fuzzing process's memory: a VFS, put in place as SQLite's default,
// that keeps every file SQLite opens (the store, its write-ahead log and its shared index) as
// bytes in memory under its path. The store's code runs as it does on a disk, in WAL mode with
// its syncs; only the system calls, the page faults of a fresh shared index at every opening
// and the file system's work are gone, a fifth of each input's time on /dev/shm. Syncs have
// nothing to do and locks always succeed: the target opens one connection at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Puts the memory VFS in place as SQLite's default for the whole process: every path SQLite
// opens from then on is a file in memory.
void UseMemoryFiles();

// The file's bytes as a connection would read them, or none when there is no such file.
bool ReadMemoryFile(const std::string& path, std::vector<uint8_t>* bytes);
// Makes the file hold these bytes, as a process that writes it whole.
void WriteMemoryFile(const std::string& path, const uint8_t* data, size_t size);
// Removes the file, if there is one.
void RemoveMemoryFile(const std::string& path);
