# moc only where it is needed, and run directly where that is enough.
#
# AUTOMOC gives every target a step that runs moc with all of the target's include paths and a file
# that compiles its output. Reading Qt's headers that way takes about half a second a file, and the
# file is compiled even when it is empty: for the test executables, drivers and tools, which are
# most of the targets, the two took about a sixth of a build's compile time. Their Q_OBJECT classes
# are declared in a .cpp that includes its own .moc, and moc needs nothing from any header to write
# those (the output is the same byte for byte). So a target whose classes with Q_OBJECT, Q_GADGET or
# Q_NAMESPACE all stand in such .cpp files, free of #if, gets one moc run for each of them without
# include paths or definitions; a target with none gets no moc at all. Targets with one in a header or
# in a file with #if, with forms, or with an include that AUTOMOC or AUTOUIC would have to find keep
# them.

set(QUORVANE_MOC_MACROS "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_NAMESPACE_EXPORT|Q_PLUGIN_METADATA")

# Called at the end of the top-level CMakeLists.txt, when every target is known.
function(quorvane_direct_moc)
    quorvane_compiled_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        if(NOT automoc)
            continue()
        endif()
        quorvane_moc_sources(${target} mocked read ok)
        if(NOT ok)
            continue()
        endif()
        set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
        # The choice is the files' own: a change to any of them configures again (about a second).
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${read})
        if(NOT mocked)
            continue()
        endif()
        get_target_property(bindir ${target} BINARY_DIR)
        set(mocdir "${bindir}/${target}_moc")
        file(MAKE_DIRECTORY "${mocdir}")
        set(outputs "")
        foreach(source IN LISTS mocked)
            get_filename_component(base "${source}" NAME_WE)
            set(output "${mocdir}/${base}.moc")
            add_custom_command(OUTPUT "${output}"
                COMMAND Qt6::moc "${source}" -o "${output}"
                DEPENDS "${source}" Qt6::moc
                COMMENT "moc ${base}.cpp for ${target}"
                VERBATIM)
            list(APPEND outputs "${output}")
        endforeach()
        # The rules stand in this directory: a target of their own, which the target's compiles wait for.
        add_custom_target(${target}_moc DEPENDS ${outputs})
        add_dependencies(${target} ${target}_moc)
        target_include_directories(${target} PRIVATE "${mocdir}")
    endforeach()
endfunction()

# <mocked_var>: the target's .cpp files that declare a class moc must see, each including its own
# .moc and free of #if (moc reads them without the compiler's macros); <read_var>: the files that
# decided it; <ok_var>: false where AUTOMOC or AUTOUIC is still needed.
function(quorvane_moc_sources target mocked_var read_var ok_var)
    set(${ok_var} FALSE PARENT_SCOPE)
    get_target_property(sources ${target} SOURCES)
    get_target_property(srcdir ${target} SOURCE_DIR)
    set(macro "[^A-Za-z0-9_](${QUORVANE_MOC_MACROS})[^A-Za-z0-9_]")
    set(generated_include "#[ \t]*include[ \t]*[\"<](ui_|moc_)")
    set(header_ext "^\\.(h|hh|hpp|hxx)$")
    set(mocked "")
    set(read "")
    set(bases "")
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            continue() # objects of another target, built with its own settings
        endif()
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${srcdir}")
        get_filename_component(ext "${path}" LAST_EXT)
        get_filename_component(dir "${path}" DIRECTORY)
        get_filename_component(base "${path}" NAME_WE)
        if(ext STREQUAL ".qrc")
            continue()
        endif()
        get_source_file_property(generated "${path}" TARGET_DIRECTORY ${target} GENERATED)
        if(NOT (ext MATCHES "^\\.(c|cc|cpp|cxx)$" OR ext MATCHES "${header_ext}") OR generated OR NOT EXISTS "${path}")
            return() # forms, generated files and the like: left to AUTOMOC and AUTOUIC
        endif()
        # A header listed, or the headers beside a source that share its name, which AUTOMOC reads too.
        set(headers "")
        if(ext MATCHES "${header_ext}")
            set(headers "${path}")
        else()
            foreach(suffix .h .hh .hpp .hxx _p.h)
                if(EXISTS "${dir}/${base}${suffix}")
                    list(APPEND headers "${dir}/${base}${suffix}")
                endif()
            endforeach()
        endif()
        foreach(header IN LISTS headers)
            file(READ "${header}" text)
            list(APPEND read "${header}")
            if(text MATCHES "${generated_include}" OR text MATCHES "${macro}")
                return()
            endif()
        endforeach()
        if(path IN_LIST headers)
            continue()
        endif()
        file(READ "${path}" text)
        list(APPEND read "${path}")
        if(text MATCHES "${generated_include}")
            return()
        endif()
        if(text MATCHES "${macro}")
            if(NOT text MATCHES "#[ \t]*include[ \t]*\"${base}\\.moc\"" OR text MATCHES "#[ \t]*(if|elif)"
                    OR base IN_LIST bases)
                return()
            endif()
            list(APPEND bases ${base})
            list(APPEND mocked "${path}")
        endif()
    endforeach()
    set(${mocked_var} ${mocked} PARENT_SCOPE)
    set(${read_var} ${read} PARENT_SCOPE)
    set(${ok_var} TRUE PARENT_SCOPE)
endfunction()
