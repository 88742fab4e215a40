# The program's game.toml for a game other than the built-in demo: the one
# the launcher's Generate translated from a disc (its name and serial as the
# disc gives them, the executable taken off it, the disc itself), or the one
# the command line configured.
#   korvantel_write_game_toml(OUTPUT file NAME_VAR v ID_VAR v EXE_VAR v DISC_VAR v)
# names the variables that hold the values, not the values: a value passed
# as an argument would be cut at its ';' and merged with the next ones after
# an unbalanced '['. Every value is written as it is (a TOML basic string);
# one that TOML cannot hold (text that is not UTF-8) stops the configuration
# with its key named.

# The bytes 0x80..0xFF and the UTF-8 sequences made of them.
function(_korvantel_toml_utf8_patterns out_valid out_high)
  foreach(n 128 143 144 159 160 191 194 223 224 225 236 237 238 239 240 241 243 244 255)
    string(ASCII ${n} _b${n})
  endforeach()
  set(_c "[${_b128}-${_b191}]")
  set(_valid
    "[${_b194}-${_b223}]${_c}"
    "${_b224}[${_b160}-${_b191}]${_c}"
    "[${_b225}-${_b236}]${_c}${_c}"
    "${_b237}[${_b128}-${_b159}]${_c}"
    "[${_b238}-${_b239}]${_c}${_c}"
    "${_b240}[${_b144}-${_b191}]${_c}${_c}"
    "[${_b241}-${_b243}]${_c}${_c}${_c}"
    "${_b244}[${_b128}-${_b143}]${_c}${_c}")
  string(JOIN "|" _valid ${_valid})
  set(${out_valid} "${_valid}" PARENT_SCOPE)
  set(${out_high} "[${_b128}-${_b255}]" PARENT_SCOPE)
endfunction()

# The value of `key` as a TOML basic string ("..."), into `out`.
function(korvantel_toml_string out key value)
  _korvantel_toml_utf8_patterns(_valid _high)
  string(REGEX REPLACE "${_valid}" "" _rest "${value}")
  if(_rest MATCHES "${_high}")
    message(FATAL_ERROR "game.toml cannot hold the ${key} given, which is not UTF-8 text: ${value}")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  # The other control characters (U+0001..U+001F, U+007F) as \uXXXX.
  foreach(n RANGE 1 31)
    if(NOT n EQUAL 9 AND NOT n EQUAL 10 AND NOT n EQUAL 13)
      string(ASCII ${n} _ch)
      string(HEX "${_ch}" _hex)
      string(TOUPPER "${_hex}" _hex)
      string(REPLACE "${_ch}" "\\u00${_hex}" value "${value}")
    endif()
  endforeach()
  string(ASCII 127 _del)
  string(REPLACE "${_del}" "\\u007F" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(korvantel_write_game_toml)
  cmake_parse_arguments(G "" "OUTPUT;NAME_VAR;ID_VAR;EXE_VAR;DISC_VAR" "" ${ARGN})
  foreach(k NAME ID EXE DISC)
    if(G_${k}_VAR)
      set(_${k} "${${G_${k}_VAR}}")
    else()
      set(_${k} "")
    endif()
  endforeach()
  if(_NAME STREQUAL "")
    get_filename_component(_NAME "${_EXE}" NAME)
  endif()
  korvantel_toml_string(_name name "${_NAME}")
  korvantel_toml_string(_exe exe "${_EXE}")
  set(_text "# The game this program was built for (written by the build).\n[game]\nname = ${_name}\n")
  if(NOT _ID STREQUAL "")
    korvantel_toml_string(_id id "${_ID}")
    string(APPEND _text "id = ${_id}\n")
  endif()
  string(APPEND _text "exe = ${_exe}\n")
  if(NOT _DISC STREQUAL "")
    korvantel_toml_string(_disc discs "${_DISC}")
    string(APPEND _text "discs = [${_disc}]\n")
  endif()
  # Written only when it changes (its time stamp is a dependency).
  set(_old "")
  if(EXISTS "${G_OUTPUT}")
    file(READ "${G_OUTPUT}" _old)
  endif()
  if(NOT _old STREQUAL _text)
    file(WRITE "${G_OUTPUT}" "${_text}")
  endif()
endfunction()

# Run as a script (cmake -P), for a build or a test: writes OUTPUT from the
# definitions NAME, ID, EXE and DISC.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  korvantel_write_game_toml(OUTPUT "${OUTPUT}" NAME_VAR NAME ID_VAR ID EXE_VAR EXE DISC_VAR DISC)
endif()
