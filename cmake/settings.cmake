# The deployment settings: their defaults, their checks, and the summary of
# what the binary will use. CMakeLists.txt includes this; so does
# cmake/check-settings.cmake, which checks -D settings without configuring
# (the dry run of scripts/package-macos, the workflow's check).

# The ZEVADAZ_ names given (with -D, a preset, or the cache of an earlier
# configure), read before anything here defines one: each must be a setting
# or one of the build's own switches.
if(CMAKE_SCRIPT_MODE_FILE)
  get_cmake_property(zevadaz_given_names VARIABLES)
else()
  get_cmake_property(zevadaz_given_names CACHE_VARIABLES)
endif()
list(FILTER zevadaz_given_names INCLUDE REGEX "^ZEVADAZ_")
set(zevadaz_switches BUILD_TESTS BUILD_DEMO BUILD_BENCH BUILD_FUZZER QUICK_WIZARD_SECOND_MS)

# The shipped defaults, kept apart too: the Mac smoke check builds with them.
set(ZEVADAZ_DEFAULT_PACKAGE_SERVER_URL "https://pkgs.tailscale.com")
set(ZEVADAZ_DEFAULT_LATEST_PACKAGE_URL "https://pkgs.tailscale.com/stable/tailscale-latest.pkg")
set(ZEVADAZ_DEFAULT_FALLBACK_PACKAGE_URL "https://pkgs.tailscale.com/stable/Tailscale-latest-macos.pkg")
set(ZEVADAZ_DEFAULT_MANUAL_DOWNLOAD_URL "https://tailscale.com/download/macos")
set(ZEVADAZ_DEFAULT_LOGIN_SERVER_URL "https://login.radod.example")
set(ZEVADAZ_DEFAULT_DASHBOARD_URL "https://dashboard.radod.example")
set(ZEVADAZ_DEFAULT_PACKAGE_TEAM_ID "W5364U7YZB")
set(ZEVADAZ_DEFAULT_CA_BUNDLE "")
set(ZEVADAZ_DEFAULT_APP_CLIENT_PATH "/Applications/Tailscale.app/Contents/MacOS/Tailscale")
set(ZEVADAZ_DEFAULT_WIZARD_SECOND_MS "1000")
set(ZEVADAZ_DEFAULT_REFUSE_ROOT ON)
set(ZEVADAZ_DEFAULT_SUPPORT_CONTACT "")
set(ZEVADAZ_DEFAULT_ROOT_PATH "/usr/bin:/bin:/usr/sbin:/sbin")
set(ZEVADAZ_DEFAULT_HANDOUT OFF)
set(ZEVADAZ_DEFAULT_COMMANDS_FROM_PATH OFF)
set(ZEVADAZ_DEFAULT_NETWORK_NAME "radod")
set(ZEVADAZ_DEFAULT_SIGN_IN_ACCOUNT "Authentik account")
set(ZEVADAZ_DEFAULT_BANNER_FILE "")
set(ZEVADAZ_DEFAULT_PACKAGE_IDENTIFIER "org.radod.zevadaz-idero")

# A cache variable in a project; run as a script, a plain variable, as given
# with -D or else its default. zevadaz_given_NAME says whether it was given
# (with -D, a preset, or a cache kept from an earlier configure).
macro(zevadaz_setting name type default doc)
  if(CMAKE_SCRIPT_MODE_FILE)
    if(DEFINED ${name})
      set(zevadaz_given_${name} TRUE)
    else()
      set(zevadaz_given_${name} FALSE)
      set(${name} "${default}")
    endif()
  else()
    if(DEFINED CACHE{${name}})
      set(zevadaz_given_${name} TRUE)
    else()
      set(zevadaz_given_${name} FALSE)
    endif()
    set(${name} "${default}" CACHE ${type} "${doc}")
  endif()
endmacro()

zevadaz_setting(ZEVADAZ_PACKAGE_SERVER_URL STRING "${ZEVADAZ_DEFAULT_PACKAGE_SERVER_URL}"
    "Root of the client vendor's package server; its HEAD proves the internet is reachable")
zevadaz_setting(ZEVADAZ_LATEST_PACKAGE_URL STRING "${ZEVADAZ_DEFAULT_LATEST_PACKAGE_URL}"
    "The vendor's latest stable macOS installer package")
# The name the vendor's own download links use; asked for when the first has no such file.
zevadaz_setting(ZEVADAZ_FALLBACK_PACKAGE_URL STRING "${ZEVADAZ_PACKAGE_SERVER_URL}/stable/Tailscale-latest-macos.pkg"
    "The package, asked for when ZEVADAZ_LATEST_PACKAGE_URL answers 403, 404 or 410 (empty: none)")
zevadaz_setting(ZEVADAZ_MANUAL_DOWNLOAD_URL STRING "${ZEVADAZ_DEFAULT_MANUAL_DOWNLOAD_URL}"
    "The vendor's macOS download page, shown when the download fails")
zevadaz_setting(ZEVADAZ_LOGIN_SERVER_URL STRING "${ZEVADAZ_DEFAULT_LOGIN_SERVER_URL}"
    "The organisation's coordination server")
zevadaz_setting(ZEVADAZ_DASHBOARD_URL STRING "${ZEVADAZ_DEFAULT_DASHBOARD_URL}"
    "The organisation's dashboard, shown at the end")
zevadaz_setting(ZEVADAZ_PACKAGE_TEAM_ID STRING "${ZEVADAZ_DEFAULT_PACKAGE_TEAM_ID}"
    "Apple developer team ID that must have signed the package before it is installed")
zevadaz_setting(ZEVADAZ_SUPPORT_CONTACT STRING "${ZEVADAZ_DEFAULT_SUPPORT_CONTACT}"
    "Whom employees ask for help after a failed run, as text (\"the IT help desk (help@radod.org)\"); empty: none")
# The organisation's words: what employees read, and what their Macs call the package.
zevadaz_setting(ZEVADAZ_NETWORK_NAME STRING "${ZEVADAZ_DEFAULT_NETWORK_NAME}"
    "The network's name, as in \"Connecting to NAME network...\" and \"Connect to the NAME network.command\"")
zevadaz_setting(ZEVADAZ_SIGN_IN_ACCOUNT STRING "${ZEVADAZ_DEFAULT_SIGN_IN_ACCOUNT}"
    "The account employees sign in with, as in \"sign in with your ACCOUNT.\"")
zevadaz_setting(ZEVADAZ_BANNER_FILE FILEPATH "${ZEVADAZ_DEFAULT_BANNER_FILE}"
    "A text file of 1 to 8 lines of at most 60 characters: the banner (empty: the built-in one)")
zevadaz_setting(ZEVADAZ_PACKAGE_IDENTIFIER STRING "${ZEVADAZ_DEFAULT_PACKAGE_IDENTIFIER}"
    "The installer package's identifier (reverse-DNS)")
zevadaz_setting(ZEVADAZ_CA_BUNDLE FILEPATH "${ZEVADAZ_DEFAULT_CA_BUNDLE}"
    "Empty: the system trust store. A PEM file: trust only the CAs in it (test builds)")
# Test-only settings; the shipped binary keeps the defaults.
zevadaz_setting(ZEVADAZ_APP_CLIENT_PATH STRING "${ZEVADAZ_DEFAULT_APP_CLIENT_PATH}"
    "Location of the client inside the installed app")
zevadaz_setting(ZEVADAZ_WIZARD_SECOND_MS STRING "${ZEVADAZ_DEFAULT_WIZARD_SECOND_MS}"
    "Milliseconds in one second of the wizard's waits")
# Empty only in the tests and the rehearsal, whose stand-ins come first on PATH.
zevadaz_setting(ZEVADAZ_ROOT_PATH STRING "${ZEVADAZ_DEFAULT_ROOT_PATH}"
    "PATH of the commands the installation runs as root (empty: the caller's)")
# OFF only where the program must run as root: the tests and the rehearsal here.
zevadaz_setting(ZEVADAZ_REFUSE_ROOT BOOL "${ZEVADAZ_DEFAULT_REFUSE_ROOT}"
    "Refuse to run as root (the program asks for an administrator's password itself)")
# ON only where stand-ins first on PATH answer for macOS's commands: the
# tests, the rehearsal and the benchmark.
zevadaz_setting(ZEVADAZ_COMMANDS_FROM_PATH BOOL "${ZEVADAZ_DEFAULT_COMMANDS_FROM_PATH}"
    "Look macOS's commands (open, sudo, osascript, id, scutil, spctl) up on PATH instead of running them by their paths")
# ON for what is handed out: the organisation's own addresses are then required.
zevadaz_setting(ZEVADAZ_HANDOUT BOOL "${ZEVADAZ_DEFAULT_HANDOUT}"
    "A binary to hand out: refuse to configure without the organisation's own addresses")

set(zevadaz_settings PACKAGE_SERVER_URL LATEST_PACKAGE_URL FALLBACK_PACKAGE_URL MANUAL_DOWNLOAD_URL
    LOGIN_SERVER_URL DASHBOARD_URL PACKAGE_TEAM_ID SUPPORT_CONTACT NETWORK_NAME SIGN_IN_ACCOUNT BANNER_FILE
    PACKAGE_IDENTIFIER CA_BUNDLE APP_CLIENT_PATH WIZARD_SECOND_MS ROOT_PATH REFUSE_ROOT COMMANDS_FROM_PATH HANDOUT)

# The settings as they now stand, a line "  NAME value" each, joined by line
# ends: the summary below, and what "zevadaz-idero --version" shows.
function(zevadaz_settings_lines out)
  set(lines "")
  foreach(setting ${zevadaz_settings})
    set(name "ZEVADAZ_${setting}                              ")
    string(SUBSTRING "${name}" 0 30 name)
    if(NOT lines STREQUAL "")
      string(APPEND lines "\n")
    endif()
    string(APPEND lines "  ${name} ${ZEVADAZ_${setting}}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# What the binary will use, on standard output, whatever is wrong with it.
zevadaz_settings_lines(zevadaz_lines)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "zevadaz-idero will use:\n${zevadaz_lines}")


# Sets `out` to what is wrong with `value` as an address ("" when nothing is),
# and `out`_host to its host: https://, a host (an IP address, or a name of
# labels of letters, digits and hyphens), an optional port and an optional
# path; nothing else. With `handout`, the host must be a name of two labels
# or more, as certificates carry.
function(zevadaz_address_problem out value handout)
  set(problem "")
  set(host "")
  # Characters a path may hold as they are; others must be escaped with %.
  set(path_chars "A-Za-z0-9._~!$&'()*+,;=:@%/-")
  if(NOT value MATCHES "^https://")
    set(problem "must be an https:// URL")
  elseif(value MATCHES "[ \t\r\n\"\\\\]")
    set(problem "must not contain spaces, quotes or backslashes")
  elseif(value MATCHES "^https://[A-Za-z][A-Za-z0-9+.-]*://")
    set(problem "has a second scheme after https://")
  elseif(value MATCHES "\\?")
    set(problem "must not have a query (?…)")
  elseif(value MATCHES "#")
    set(problem "must not have a fragment (#…)")
  else()
    string(REGEX MATCH "^https://([^/]*)(.*)$" _ "${value}")
    set(authority "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    set(port "")
    set(ip FALSE)
    if(authority MATCHES "^\\[([0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*)\\](:(.*))?$")
      set(host "${CMAKE_MATCH_1}")
      set(ip TRUE)
      set(has_port "${CMAKE_MATCH_2}")
      set(port "${CMAKE_MATCH_3}")
    elseif(authority MATCHES "^([^:]*)(:(.*))?$")
      set(host "${CMAKE_MATCH_1}")
      set(has_port "${CMAKE_MATCH_2}")
      set(port "${CMAKE_MATCH_3}")
    endif()
    string(LENGTH "${host}" host_length)
    string(LENGTH "${port}" port_length)
    if(authority MATCHES "@")
      set(problem "must not hold a user name or password (they would be compiled into the binary)")
    elseif(host STREQUAL "")
      set(problem "has no host")
    elseif(NOT has_port STREQUAL "" AND
           (NOT port MATCHES "^[1-9][0-9]*$" OR port_length GREATER 5 OR port GREATER 65535))
      set(problem "has a port that is not a number from 1 to 65535")
    elseif(NOT path MATCHES "^(/[${path_chars}]*)?$")
      set(problem "has a path with characters an address holds only escaped (%XX)")
    elseif(ip)
      # an IPv6 address in brackets
    elseif(host MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
      set(ip TRUE)
      string(REPLACE "." ";" octets "${host}")
      foreach(octet IN LISTS octets)
        if(NOT octet MATCHES "^(0|[1-9][0-9]?[0-9]?)$" OR octet GREATER 255)
          set(problem "has a host that is not an IPv4 address (four numbers from 0 to 255)")
        endif()
      endforeach()
    elseif(host_length GREATER 253)
      set(problem "has a host name longer than 253 characters")
    elseif(NOT host MATCHES "^[A-Za-z0-9.-]+$" OR host MATCHES "(^|\\.)(\\.|$)" OR host MATCHES "(^|\\.)-|-(\\.|$)"
           OR host MATCHES "(^|\\.)[0-9]+$")
      set(problem "has a host that is neither an IP address nor a name (labels of letters, digits and hyphens joined by dots: none empty or with a hyphen at either end, the last not all digits)")
    else()
      string(REPLACE "." ";" labels "${host}")
      foreach(label IN LISTS labels)
        string(LENGTH "${label}" label_length)
        if(label_length GREATER 63)
          set(problem "has a host name with a label longer than 63 characters")
        endif()
      endforeach()
    endif()
    if(problem STREQUAL "" AND handout AND (ip OR NOT host MATCHES "\\."))
      if(ip)
        set(what "an IP address")
      else()
        set(what "a name of one label")
      endif()
      set(problem "names ${host}, ${what}, and a build to hand out (ZEVADAZ_HANDOUT) needs a name of two labels or more: use the server's name, which its certificate carries")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
  set(${out}_host "${host}" PARENT_SCOPE)
endfunction()

# Raw bytes for the checks of text beyond ASCII (CMake's expressions match bytes).
string(ASCII 128 zevadaz_x80)
string(ASCII 159 zevadaz_x9f)
string(ASCII 191 zevadaz_xbf)
string(ASCII 194 zevadaz_xc2)
string(ASCII 223 zevadaz_xdf)
string(ASCII 224 zevadaz_xe0)
string(ASCII 239 zevadaz_xef)
string(ASCII 240 zevadaz_xf0)
string(ASCII 244 zevadaz_xf4)
set(zevadaz_tail "[${zevadaz_x80}-${zevadaz_xbf}]")
# A character beyond ASCII, written in UTF-8.
set(zevadaz_utf8_char "[${zevadaz_xc2}-${zevadaz_xdf}]${zevadaz_tail}|[${zevadaz_xe0}-${zevadaz_xef}]${zevadaz_tail}${zevadaz_tail}|[${zevadaz_xf0}-${zevadaz_xf4}]${zevadaz_tail}${zevadaz_tail}${zevadaz_tail}")
# Characters beyond ASCII that are no letters and would change how a line
# reads: the C1 controls, U+061C, the U+2000-U+206F block (spaces, dashes,
# quotation marks, line separators, bidirectional controls) and U+FEFF.
string(ASCII 216 zevadaz_xd8)
string(ASCII 156 zevadaz_x9c)
string(ASCII 226 zevadaz_xe2)
string(ASCII 129 zevadaz_x81)
string(ASCII 187 zevadaz_xbb)
set(zevadaz_not_letters "${zevadaz_xc2}[${zevadaz_x80}-${zevadaz_x9f}]|${zevadaz_xd8}${zevadaz_x9c}|${zevadaz_xe2}[${zevadaz_x80}${zevadaz_x81}]${zevadaz_tail}|${zevadaz_xef}${zevadaz_xbb}${zevadaz_xbf}")

# Sets `out` to the number of characters in the UTF-8 `text`.
function(zevadaz_characters out text)
  string(REGEX REPLACE "${zevadaz_tail}" "" firsts "${text}")
  string(LENGTH "${firsts}" n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# Sets `out` to what is wrong with `text` as words of `min` to `max`
# characters, of letters of any script and the ASCII characters `ascii` (a
# bracket expression's insides), described as `what` ("" when nothing is).
function(zevadaz_words_problem out text min max ascii what)
  zevadaz_characters(n "${text}")
  string(REGEX REPLACE "${zevadaz_utf8_char}" "" rest "${text}")
  if(n LESS min OR n GREATER max OR text MATCHES "${zevadaz_not_letters}" OR NOT rest MATCHES "^[${ascii}]*$")
    set(${out} "must be ${min} to ${max} characters: ${what}, got \"${text}\"" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The banner file `file`, read: `out` its lines, each indented by two spaces
# and ended by a line end, `out`_problem what is wrong with it ("" when
# nothing is). A relative path is taken from the project's folder.
function(zevadaz_read_banner out file)
  set(${out} "" PARENT_SCOPE)
  set(${out}_problem "" PARENT_SCOPE)
  get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    set(${out}_problem "must name a readable text file, got \"${file}\"" PARENT_SCOPE)
    return()
  endif()
  file(READ "${path}" hex HEX)
  file(READ "${path}" text)
  # The last line's end ends it; it starts no line of its own.
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REGEX REPLACE "${zevadaz_utf8_char}" "" ascii "${text}")
  # Read as text, a carriage return is dropped and a NUL ends it: the
  # controls are looked for in the bytes.
  string(REGEX MATCH "^(..)*(0[0-9]|0[b-f]|1[0-9a-f]|7f)" control "${hex}")
  string(ASCII 1 first_control)
  string(ASCII 127 delete)
  # C0 and C1 controls, and what turns a line around or breaks it.
  string(ASCII 142 x8e)
  string(ASCII 143 x8f)
  string(ASCII 168 xa8)
  string(ASCII 174 xae)
  string(ASCII 166 xa6)
  string(ASCII 169 xa9)
  set(turning "${zevadaz_xe2}${zevadaz_x80}[${x8e}${x8f}${xa8}-${xae}]|${zevadaz_xe2}${zevadaz_x81}[${xa6}-${xa9}]|${zevadaz_xd8}${zevadaz_x9c}")
  if(NOT control STREQUAL "" OR text MATCHES "${zevadaz_xc2}[${zevadaz_x80}-${zevadaz_x9f}]" OR text MATCHES "${turning}")
    set(${out}_problem "must hold no tab or other control character (nor a Windows line end), in \"${file}\"" PARENT_SCOPE)
    return()
  endif()
  if(ascii MATCHES "[${zevadaz_x80}-${zevadaz_xf4}]" OR ascii MATCHES "[^${first_control}-${delete}]")
    set(${out}_problem "must be UTF-8 text, in \"${file}\"" PARENT_SCOPE)
    return()
  endif()
  # A list of lines; a ";" in them stands as a control character meanwhile.
  string(REPLACE ";" "${first_control}" escaped "${text}")
  string(REPLACE "\n" ";" lines "${escaped}")
  list(LENGTH lines count)
  if(text STREQUAL "" OR count GREATER 8)
    set(${out}_problem "must have 1 to 8 lines, has ${count}, in \"${file}\"" PARENT_SCOPE)
    return()
  endif()
  set(banner "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    zevadaz_characters(n "${line}")
    if(n GREATER 60)
      set(${out}_problem "must have lines of at most 60 characters, has ${n} in line ${number}, in \"${file}\"" PARENT_SCOPE)
      return()
    endif()
    string(REPLACE "${first_control}" ";" line "${line}")
    string(APPEND banner "  ${line}\n")
  endforeach()
  set(${out} "${banner}" PARENT_SCOPE)
endfunction()

# Sets `out` to the number of one-character edits that make `a` into `b`.
function(zevadaz_distance out a b)
  string(LENGTH "${a}" la)
  string(LENGTH "${b}" lb)
  set(previous "")
  foreach(j RANGE 0 ${lb})
    list(APPEND previous ${j})
  endforeach()
  set(i 0)
  while(i LESS la)
    string(SUBSTRING "${a}" ${i} 1 ca)
    math(EXPR row "${i} + 1")
    set(current ${row})
    set(j 0)
    while(j LESS lb)
      string(SUBSTRING "${b}" ${j} 1 cb)
      math(EXPR next "${j} + 1")
      list(GET previous ${j} diagonal)
      list(GET previous ${next} above)
      list(GET current ${j} before)
      if(ca STREQUAL cb)
        set(best ${diagonal})
      else()
        math(EXPR best "${diagonal} + 1")
      endif()
      math(EXPR other "${above} + 1")
      if(other LESS best)
        set(best ${other})
      endif()
      math(EXPR other "${before} + 1")
      if(other LESS best)
        set(best ${other})
      endif()
      list(APPEND current ${best})
      set(j ${next})
    endwhile()
    set(previous ${current})
    set(i ${row})
  endwhile()
  list(GET previous ${lb} d)
  set(${out} ${d} PARENT_SCOPE)
endfunction()

# Every problem found, a line each: configuring stops after the last check.
set(zevadaz_problems "")
# The settings with a problem already, checked no further.
set(zevadaz_bad "")
macro(zevadaz_problem setting text)
  string(APPEND zevadaz_problems "ZEVADAZ_${setting} ${text}\n")
  list(APPEND zevadaz_bad ${setting})
endmacro()

# A misspelt setting would otherwise be dropped with CMake's warning only,
# and its default built in.
foreach(name IN LISTS zevadaz_given_names)
  string(REGEX REPLACE "^ZEVADAZ_" "" short "${name}")
  if(short IN_LIST zevadaz_settings OR short IN_LIST zevadaz_switches)
    continue()
  endif()
  set(near "")
  set(nearest 4)  # more edits than this is no near name
  foreach(setting ${zevadaz_settings})
    zevadaz_distance(d "${short}" "${setting}")
    if(d LESS nearest)
      set(nearest ${d})
      set(near "ZEVADAZ_${setting}")
    endif()
  endforeach()
  if(near STREQUAL "")
    string(APPEND zevadaz_problems "unknown setting ${name}\n")
  else()
    string(APPEND zevadaz_problems "unknown setting ${name} (did you mean ${near}?)\n")
  endif()
endforeach()

foreach(setting ${zevadaz_settings})
  set(value "${ZEVADAZ_${setting}}")
  if(value MATCHES "^[ \t\r\n]" OR value MATCHES "[ \t\r\n]$")
    zevadaz_problem(${setting} "begins or ends with white space: [${value}] (between the brackets).")
  endif()
endforeach()

set(zevadaz_address_settings PACKAGE_SERVER_URL LATEST_PACKAGE_URL FALLBACK_PACKAGE_URL MANUAL_DOWNLOAD_URL
    LOGIN_SERVER_URL DASHBOARD_URL)
foreach(setting ${zevadaz_address_settings})
  set(value "${ZEVADAZ_${setting}}")
  if(setting IN_LIST zevadaz_bad OR (setting STREQUAL "FALLBACK_PACKAGE_URL" AND value STREQUAL ""))
    continue()
  endif()
  zevadaz_address_problem(problem "${value}" "${ZEVADAZ_HANDOUT}")
  set(zevadaz_host_${setting} "${problem_host}")
  if(NOT problem STREQUAL "")
    zevadaz_problem(${setting} "${problem}, got \"${value}\"")
  endif()
endforeach()
if(NOT ZEVADAZ_ROOT_PATH MATCHES "^(/[A-Za-z0-9._/-]*(:/[A-Za-z0-9._/-]*)*)?$")
  zevadaz_problem(ROOT_PATH "must be absolute directories joined by colons (letters, digits, . _ - /), got \"${ZEVADAZ_ROOT_PATH}\"")
endif()
if(ZEVADAZ_SUPPORT_CONTACT MATCHES "[\t\r\n]")
  zevadaz_problem(SUPPORT_CONTACT "must be one line of text, without tabs")
endif()
string(LENGTH "${ZEVADAZ_PACKAGE_TEAM_ID}" team_length)
if(NOT ZEVADAZ_PACKAGE_TEAM_ID MATCHES "^[A-Z0-9]+$" OR NOT team_length EQUAL 10)
  zevadaz_problem(PACKAGE_TEAM_ID "must be an Apple team ID (10 capital letters and digits), got \"${ZEVADAZ_PACKAGE_TEAM_ID}\"")
endif()
# A CA file made for a build (the tests make theirs) may come after configuring.
string(FIND "${ZEVADAZ_CA_BUNDLE}" "${CMAKE_BINARY_DIR}/" in_build)
if(ZEVADAZ_CA_BUNDLE MATCHES "[\"\\\\]")
  zevadaz_problem(CA_BUNDLE "must not contain quotes or backslashes, got \"${ZEVADAZ_CA_BUNDLE}\"")
elseif(NOT CMAKE_SCRIPT_MODE_FILE AND in_build EQUAL 0)
  # made later, by the build's own tests or rehearsal
elseif(NOT ZEVADAZ_CA_BUNDLE STREQUAL "")
  if(NOT EXISTS "${ZEVADAZ_CA_BUNDLE}" OR IS_DIRECTORY "${ZEVADAZ_CA_BUNDLE}")
    zevadaz_problem(CA_BUNDLE "must name a readable file, got \"${ZEVADAZ_CA_BUNDLE}\"")
  endif()
endif()
if(NOT ZEVADAZ_APP_CLIENT_PATH MATCHES "^/[^\"\\\\]+\\.app/Contents/MacOS/Tailscale$")
  zevadaz_problem(APP_CLIENT_PATH "must be <absolute path>.app/Contents/MacOS/Tailscale, without quotes or backslashes, got \"${ZEVADAZ_APP_CLIENT_PATH}\"")
endif()
foreach(words "NETWORK_NAME;40;A-Za-z0-9 .'-;letters, digits, spaces, hyphens, dots and apostrophes"
              "SIGN_IN_ACCOUNT;60;A-Za-z0-9 ._'()-;letters, digits, spaces and - . _ ' ( )")
  list(GET words 0 setting)
  if(NOT setting IN_LIST zevadaz_bad)
    list(GET words 1 most)
    list(GET words 2 ascii)
    list(GET words 3 what)
    zevadaz_words_problem(problem "${ZEVADAZ_${setting}}" 1 ${most} "${ascii}" "${what}")
    if(NOT problem STREQUAL "")
      zevadaz_problem(${setting} "${problem}")
    endif()
  endif()
endforeach()
if(NOT ZEVADAZ_BANNER_FILE STREQUAL "" AND NOT "BANNER_FILE" IN_LIST zevadaz_bad)
  zevadaz_read_banner(banner "${ZEVADAZ_BANNER_FILE}")
  if(NOT banner_problem STREQUAL "")
    zevadaz_problem(BANNER_FILE "${banner_problem}")
  endif()
endif()
if(NOT ZEVADAZ_PACKAGE_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  zevadaz_problem(PACKAGE_IDENTIFIER "must be reverse-DNS: two or more labels of letters, digits and hyphens, joined by dots, got \"${ZEVADAZ_PACKAGE_IDENTIFIER}\"")
endif()
if(NOT ZEVADAZ_WIZARD_SECOND_MS MATCHES "^[1-9][0-9]*$")
  zevadaz_problem(WIZARD_SECOND_MS "must be a positive whole number, got \"${ZEVADAZ_WIZARD_SECOND_MS}\"")
endif()

# What is handed out runs as it would on every Mac: the settings that only
# tests change keep their defaults, and root runs only the system's commands.
if(ZEVADAZ_HANDOUT)
  set(own "and a build to hand out (ZEVADAZ_HANDOUT) keeps its default")
  foreach(setting WIZARD_SECOND_MS APP_CLIENT_PATH)
    if(NOT setting IN_LIST zevadaz_bad AND NOT ZEVADAZ_${setting} STREQUAL ZEVADAZ_DEFAULT_${setting})
      zevadaz_problem(${setting} "is a test setting, ${own} ${ZEVADAZ_DEFAULT_${setting}}, got \"${ZEVADAZ_${setting}}\"")
    endif()
  endforeach()
  foreach(setting REFUSE_ROOT COMMANDS_FROM_PATH)
    set(on FALSE)
    set(default_on FALSE)
    if(ZEVADAZ_${setting})
      set(on TRUE)
    endif()
    if(ZEVADAZ_DEFAULT_${setting})
      set(default_on TRUE)
    endif()
    if(NOT on STREQUAL default_on)
      zevadaz_problem(${setting} "is a test setting, ${own} ${ZEVADAZ_DEFAULT_${setting}}, got \"${ZEVADAZ_${setting}}\"")
    endif()
  endforeach()
  if(NOT "ROOT_PATH" IN_LIST zevadaz_bad AND
     NOT ZEVADAZ_ROOT_PATH MATCHES "^(/usr/bin|/bin|/usr/sbin|/sbin)(:(/usr/bin|/bin|/usr/sbin|/sbin))*$")
    zevadaz_problem(ROOT_PATH "in a build to hand out (ZEVADAZ_HANDOUT) must be /usr/bin, /bin, /usr/sbin and /sbin, or some of them, joined by colons, got \"${ZEVADAZ_ROOT_PATH}\"")
  endif()
endif()

# What is handed out must reach the organisation's own servers: not the
# placeholders, and no host of the names reserved for examples and tests.
if(ZEVADAZ_HANDOUT)
  foreach(setting LOGIN_SERVER_URL DASHBOARD_URL)
    set(value "${ZEVADAZ_${setting}}")
    if(setting IN_LIST zevadaz_bad)
      continue()
    endif()
    if(setting STREQUAL "LOGIN_SERVER_URL")
      set(add "add -DZEVADAZ_LOGIN_SERVER_URL=https://login.<your-domain>")
    else()
      set(add "add -DZEVADAZ_DASHBOARD_URL=https://dashboard.<your-domain>")
    endif()
    set(own "a build to hand out (ZEVADAZ_HANDOUT) needs your organisation's own: ${add}, with your domain in place of <your-domain>")
    string(TOLOWER "${zevadaz_host_${setting}}" host)
    if(value STREQUAL "${ZEVADAZ_DEFAULT_${setting}}" AND NOT zevadaz_given_ZEVADAZ_${setting})
      zevadaz_problem(${setting} "was not given, and ${own}")
    elseif(value STREQUAL "${ZEVADAZ_DEFAULT_${setting}}")
      zevadaz_problem(${setting} "is the placeholder ${value}, and ${own}")
    elseif(host MATCHES "(^|\\.)(example|example\\.com|example\\.net|example\\.org|test|invalid|localhost)$")
      zevadaz_problem(${setting} "names ${host}, a name reserved for examples and tests, and ${own}")
    endif()
  endforeach()
endif()

if(NOT zevadaz_problems STREQUAL "")
  message(FATAL_ERROR "${zevadaz_problems}To clear a cached value: configure with cmake --fresh, or with -U and the setting's name.")
endif()
