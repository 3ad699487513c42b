# Checks that the shared object ${LIB} binds every call to its own functions
# at link time: no dynamic relocation (a PLT slot, a GOT entry, a function
# pointer in data) names a function that the object itself exports. Such a
# relocation would let a host program, or any other library loaded first,
# replace the function the library meant to call. Relocations naming an
# exported object are left alone: a host that uses one must share it.
# ${READELF} is the readelf of the target's binutils.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${READELF} --dyn-syms -W ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} --dyn-syms failed on ${LIB}")
endif()
string(REPLACE "\n" ";" rows "${syms}")
set(functions)
foreach(row ${rows})
  # Num: Value Size Type Bind Vis Ndx Name
  if(row MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|IFUNC) +(GLOBAL|WEAK) +[A-Z]+ +([0-9]+) +([^ @]+)")
    list(APPEND functions ${CMAKE_MATCH_4})
  endif()
endforeach()
list(LENGTH functions exported)
if(exported EQUAL 0)
  message(FATAL_ERROR "no exported function found in ${LIB}")
endif()

execute_process(COMMAND ${READELF} -r -W ${LIB} OUTPUT_VARIABLE relocs RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -r failed on ${LIB}")
endif()
string(REPLACE "\n" ";" rows "${relocs}")
set(bad)
set(count 0)
foreach(row ${rows})
  # Offset Info Type Sym.Value Sym.Name [+ Addend]
  if(row MATCHES "^ *[0-9a-f]+ +[0-9a-f]+ +(R_[A-Z0-9_]+) +[0-9a-f]+ +([^ @]+)")
    math(EXPR count "${count} + 1")
    set(name ${CMAKE_MATCH_2})
    if(name IN_LIST functions)
      list(APPEND bad "${name} (${CMAKE_MATCH_1})")
    endif()
  endif()
endforeach()
if(bad)
  list(LENGTH bad n)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "${n} dynamic relocations name an exported function of the library:\n  ${text}")
endif()
message(STATUS "${exported} exported functions; none of ${count} named relocations binds to one")
