#pragma once
// The CSV table of render records: which clip, text variant, treatment,
// transition and music track went into every video.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "support/result.hpp"
#include "types/results.hpp"

namespace commands::csv_export {

using Row = std::vector<std::string>;

// The header row followed by one row per record; the columns follow from the
// records themselves (sections, treatments, transitions, music groups).
std::vector<Row> csv_rows(const std::vector<types::CombinationRecord>& records);

// One CSV line: fields quoted only when they hold a comma, a quote, CR or LF.
std::string csv_line(const Row& row);

support::Result<void> export_csv(const std::vector<types::CombinationRecord>& records,
                                 const std::filesystem::path& output_path);

void bind(CommandTable& table);

}  // namespace commands::csv_export
