#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace TestFiles {

// A dump folder as a crash finds it: six earlier dumps of the program, and
// files and a folder whose names only look like dumps. A crash must leave
// the four newest earlier dumps beside its own, and everything else.
struct PlantedDumps {
    std::vector<std::string> earlier = {
        "Quillory_Dump_20240101_000000_000.dmp", "Quillory_Dump_20250101_000000_000.dmp",
        "Quillory_Dump_20250601_120000_000.dmp", "Quillory_Dump_20250601_120000_001.dmp",
        "Quillory_Dump_20251231_235959_999.dmp", "Quillory_Dump_20260101_000000_000.dmp"};
    std::vector<std::string> others = {"Quillory_Dump_2024.dmp", "Other_Dump_20200101_000000_000.dmp",
                                       "Quillory_Dump_20200101_000000_000.txt", "notes.txt",
                                       // a folder, though named as the oldest dump
                                       "Quillory_Dump_20000101_000000_000.dmp"};

    // Plants them in folder (a name within scratch), which must exist.
    void Plant(const ScratchFolder& scratch, const std::string& folder) const {
        for (const std::string& name : earlier) {
            scratch.Write(folder + "/" + name, "old");
        }
        for (std::size_t i = 0; i + 1 < others.size(); ++i) {
            scratch.Write(folder + "/" + others[i], "theirs");
        }
        std::filesystem::create_directory(scratch.Path(folder + "/" + others.back()));
    }

    // The names that must still be there besides the new dump, sorted: the
    // new dump is the newest by its stamp, so the two oldest earlier ones go.
    std::vector<std::string> Kept() const {
        std::vector<std::string> kept(earlier.begin() + 2, earlier.end());
        kept.insert(kept.end(), others.begin(), others.end());
        std::sort(kept.begin(), kept.end());
        return kept;
    }
};

}  // namespace TestFiles
