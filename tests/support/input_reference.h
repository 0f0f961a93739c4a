// The slow, literal reading of an input file: its lines as text mode reads
// them, its blocks, the relations they fill and the faults that end the
// reading, each written line by line from the rule, with nothing of the
// program. Shared by the tests and the fuzzer.
#ifndef RELJOIN_TESTS_SUPPORT_INPUT_REFERENCE_H_
#define RELJOIN_TESTS_SUPPORT_INPUT_REFERENCE_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "reference.h"

namespace reljoin::reference {

// The lines of an input file read in text mode: nothing from the first
// byte 0x1A on is read; a UTF-8 byte-order mark (EF BB BF) that the file
// starts with is no part of the first line; a line ends at a LF, which is no
// part of it, and neither is a CR directly before that LF; the text after
// the last LF is one more line unless it is empty.
inline std::vector<std::string> text_mode_lines(const std::string& bytes) {
  std::string text = bytes;
  const std::string::size_type eof = text.find('\x1a');
  if (eof != std::string::npos) text = text.substr(0, eof);
  if (text.size() >= 3 && text[0] == '\xEF' && text[1] == '\xBB' &&
      text[2] == '\xBF') {
    text = text.substr(3);
  }
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line[line.size() - 1] == '\r') {
      line = line.substr(0, line.size() - 1);
    }
    lines.push_back(line);
    line = "";
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A line that is empty or holds only spaces.
inline bool blank_line(const std::string& line) { return trim(line).empty(); }

// A run of non-blank lines after the first line: its first line's number
// (from 1) and how many lines it holds.
struct LineRun {
  size_t first_line;
  size_t lines;
  bool operator==(const LineRun&) const = default;
};

// Every run of non-blank lines after the first line, in order.
inline std::vector<LineRun> line_runs(const std::string& bytes) {
  const std::vector<std::string> lines = text_mode_lines(bytes);
  std::vector<LineRun> runs;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (blank_line(lines[i])) continue;
    if (i == 1 || blank_line(lines[i - 1])) {
      runs.push_back({i + 1, 0});
    }
    runs.back().lines = runs.back().lines + 1;
  }
  return runs;
}

// What an input file gives: the listed names and their relations, or the
// fault that ended the reading.
struct Input {
  std::vector<std::string> names;
  std::vector<Relation> relations;  // one per name
  bool failed = false;
  std::string message;
  std::string detail;
};

// Reads an input file named `input_name` as the rules of the format say:
// the first line lists the relations; then each block (a run of non-blank
// lines) is a header line and data lines. A block goes to the first listed
// relation whose name is the header's text before its first "("; blocks of
// other names are passed over. Each data line's items fill the columns in
// the header's declared order; a relation's rows are sorted (rendezes)
// whenever one of its blocks ends.
inline Input read_input(const std::string& bytes,
                        const std::string& input_name) {
  const std::vector<std::string> lines = text_mode_lines(bytes);
  Input input;
  auto fail = [&](const std::string& message, const std::string& detail) {
    input.failed = true;
    input.message = message;
    input.detail = detail;
    return input;
  };
  const std::string first = lines.empty() ? std::string() : lines[0];
  input.names = paramlistfelbontas(first, ',');
  if (input.names.empty() || blank_line(first)) {
    return fail("Nincs relacio az elso sorban", input_name);
  }
  input.relations.resize(input.names.size());
  std::vector<bool> has_block(input.names.size(), false);

  Relation* target = nullptr;  // the listed relation of the current block
  bool in_block = false;
  std::vector<std::string> declared;  // its header's column names, in order
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string place = input_name + ":" + std::to_string(i + 1);
    if (blank_line(line)) {
      if (target != nullptr) {
        target->rows = rendezes(target->sema, target->rows);
      }
      target = nullptr;
      in_block = false;
      continue;
    }
    if (!in_block) {
      in_block = true;
      const std::string name = line.substr(0, line.find('('));
      size_t k = 0;
      while (k < input.names.size() && input.names[k] != name) k = k + 1;
      if (k == input.names.size()) continue;
      Relation& relation = input.relations[k];
      const std::vector<std::string> items = paramlistfelbontas(line, ',');
      declared.clear();
      for (const std::string& item : items) declared.push_back(oszlopnev(item));
      std::set<std::string> names(declared.begin(), declared.end());
      std::set<std::string> known;
      std::string known_text;
      for (const auto& [column, type] : relation.sema) {
        known.insert(column);
        known_text += (known_text.empty() ? "" : ",") + column + " " + type;
      }
      if (has_block[k] && names != known) {
        return fail("Eltero oszlopok",
                    place + " (eddigi oszlopok: " + known_text + ")");
      }
      has_block[k] = true;
      // In declared order: a name declared again takes the later type.
      for (const std::string& item : items) {
        relation.sema[oszlopnev(item)] = oszloptipus(item);
      }
      target = &relation;
      continue;
    }
    if (target == nullptr) continue;
    const std::vector<std::string> items = paramlistfelbontas(line, ',');
    if (std::set<std::string>(declared.begin(), declared.end()).size() !=
        declared.size()) {
      return fail("Hibas adatsor",
                  place + " (a fejlec egy oszlopnevet tobbszor ad meg)");
    }
    if (items.size() != declared.size()) {
      return fail("Hibas adatsor",
                  place + " (" + std::to_string(declared.size()) +
                      " ertek kell, " + std::to_string(items.size()) + " van)");
    }
    std::map<std::string, std::string> values;
    for (size_t k = 0; k < items.size(); ++k) values[declared[k]] = items[k];
    Row row;
    for (const auto& column : target->sema) row.push_back(values[column.first]);
    target->rows.push_back(row);
  }
  if (target != nullptr) target->rows = rendezes(target->sema, target->rows);
  return input;
}

}  // namespace reljoin::reference

#endif  // RELJOIN_TESTS_SUPPORT_INPUT_REFERENCE_H_
