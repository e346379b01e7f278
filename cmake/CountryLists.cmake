# The baseline country lists beside the program: ru.txt and cn.txt in the application folder,
# the address ranges of Russia and China that the route split uses until the service's own
# list has been downloaded. They are made at build time from Debian's country databases
# (package geoip-database, installed by scripts/install-deps.sh) by a small tool of ours.
include_guard(GLOBAL)

set(TKX_GEOIP_FOLDER /usr/share/GeoIP CACHE PATH "Folder of the IPv4 and IPv6 country databases")
set(TKX_GEOIP_NOTICE /usr/share/doc/geoip-database/copyright CACHE FILEPATH
    "Copyright and licence of the country databases, kept in the lists")

# tkx_stage_country_lists(folder): the custom target tkx_country_lists (built by default)
# writes <folder>/ru.txt and <folder>/cn.txt.
function(tkx_stage_country_lists folder)
  set(v4 ${TKX_GEOIP_FOLDER}/GeoIP.dat)
  set(v6 ${TKX_GEOIP_FOLDER}/GeoIPv6.dat)
  foreach(file IN ITEMS ${v4} ${v6} ${TKX_GEOIP_NOTICE})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "The country lists are made from Debian's geoip-database, and ${file} is missing: "
                          "run scripts/install-deps.sh (or set TKX_GEOIP_FOLDER and TKX_GEOIP_NOTICE).")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-query -W -f=\${Version} geoip-database
                  OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND version)
    set(source "Made at build time from Debian's geoip-database ${version}.")
  else()
    set(source "Made at build time from the country databases in ${TKX_GEOIP_FOLDER}.")
  endif()

  if(NOT TARGET tkx_geoip_ranges)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tools/geoip ${CMAKE_BINARY_DIR}/tools/geoip)
  endif()
  set(lists "")
  foreach(country IN ITEMS "RU;Russia;ru" "CN;China;cn")
    list(GET country 0 code)
    list(GET country 1 name)
    list(GET country 2 file)
    add_custom_command(
      OUTPUT ${folder}/${file}.txt
      COMMAND tkx_geoip_ranges ${code} ${name} ${v4} ${v6} ${TKX_GEOIP_NOTICE} ${source} ${folder}/${file}.txt
      DEPENDS tkx_geoip_ranges ${v4} ${v6} ${TKX_GEOIP_NOTICE}
      COMMENT "Writing the baseline country list ${file}.txt"
      VERBATIM)
    list(APPEND lists ${folder}/${file}.txt)
  endforeach()
  add_custom_target(tkx_country_lists ALL DEPENDS ${lists})
endfunction()
