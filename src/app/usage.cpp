/*
 * Chooses the text for a lone command-line option: informational_text() compares the argument and
 * hands back an owned copy of the usage or version text, which main writes to standard output.
 */
#include "usage.h"

#ifndef RELJOIN_VERSION
#error "RELJOIN_VERSION must be defined by the build (the project version)"
#endif

namespace reljoin {

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view usage_text() {
  return "Usage: reljoin INPUT OUTPUT\n"
         "       reljoin --help | -h | --version\n"
         "\n"
         "Reads the relations of the text file INPUT, keeps each one's rows "
         "in\n"
         "typed order, joins them from left to right (a natural join on the\n"
         "columns they share, a Cartesian product when they share none) and\n"
         "writes a report to OUTPUT: a join line, every listed relation, and\n"
         "the joined relation \"result\".\n"
         "\n"
         "Input format:\n"
         "  R, S                  the relations to join, in order\n"
         "\n"
         "  R(name text, id int)  a block: the header Name(column type, ...)\n"
         "  korte,2               and one row per line, the values separated\n"
         "  alma,1                by commas in the header's column order\n"
         "\n"
         "  S(id int, price int)  blocks are separated by blank lines\n"
         "  1,100\n"
         "\n"
         "Columns of type int are ordered as 32-bit integers, all others byte\n"
         "by byte. Joins compare values as text: 7 does not match 07.\n"
         "\n"
         "Exit status: 0 when the report was written; 1 otherwise, with one\n"
         "line on standard error (the messages are in Hungarian).\n"
         "\n"
         "Any two arguments are the file names, whatever they look like.\n"
         "The manual: man reljoin (in the sources: man -l doc/reljoin.1).\n";
}

std::string version_text() {
  // Starting from a std::string makes each + a concatenation; two string literals cannot be added.
  return std::string("reljoin ") + RELJOIN_VERSION + "\n";
}

std::optional<std::string> informational_text(std::string_view argument) {
  // Matches are exact and case-sensitive, so "-H" or "--help=1" gets nullopt.
  if (argument == "--help" || argument == "-h") {
    return std::string(usage_text());
  }
  if (argument == "--version") return version_text();
  // On nullopt, main goes on to its count check, where a single argument ends in the
  // wrong-argument error.
  return std::nullopt;
}

}  // namespace reljoin
