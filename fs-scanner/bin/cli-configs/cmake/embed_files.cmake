# Writes a C++ source that defines cli_configs::CONFIGS_DIR_SRC: the files of INPUTS ("|"-separated), in that
# order, as named byte texts. Run at build time: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a|b|...> -P embed_files.cmake
string(REPLACE "|" ";" inputs "${INPUTS}")
set(definitions "")
set(entries "")
set(index 0)
foreach(input IN LISTS inputs)
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  get_filename_component(name "${input}" NAME)
  string(APPEND definitions "constexpr char kFile${index}[] = \"${escaped}\";\n")
  string(APPEND entries
    "    EmbeddedEntry{EmbeddedEntry::Kind::File, \"${name}\", std::string_view{kFile${index}, sizeof kFile${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated at build time from the configuration declarations; do not edit.
#include <cli_configs/documented_config_listing.hpp>

#include <array>

namespace cli_configs {
namespace {

${definitions}
constexpr std::array<EmbeddedEntry, ${index}> kEntries{
${entries}};

}  // namespace

constinit const std::span<const EmbeddedEntry> CONFIGS_DIR_SRC{kEntries};

}  // namespace cli_configs
")
# Rewrite only on change, so that an unchanged listing does not rebuild anything.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
