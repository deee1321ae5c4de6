# cmake -DROOT=<folder> [-DSTAMP=<file>] -P includecheck.cmake
# Fails when a header or source file below ROOT includes a path with a ".." part or an absolute one:
# such a path reaches another folder's files past the include roots that keep the layers apart
# (src/CMakeLists.txt). A quoted include is looked up beside the including file first, so
# "../engine/x.h" from src/data would find src/engine/x.h, and "data/../engine/x.h" climbs out of the
# data folder's root the same way. Touches STAMP when every include is clean.
if(NOT ROOT)
    message(FATAL_ERROR "includecheck.cmake: ROOT is not set")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.cpp" "${ROOT}/*.c")
set(found "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
            set(path "${CMAKE_MATCH_1}")
            if(path MATCHES "(^|/)\\.\\.(/|$)" OR path MATCHES "^/")
                file(RELATIVE_PATH shown "${ROOT}" "${file}")
                string(APPEND found "\n  ${shown}: ${line}")
            endif()
        endif()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "An include may not leave its folder's include root (write \"<folder>/<file>.h\" "
        "of a folder this one links):${found}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
