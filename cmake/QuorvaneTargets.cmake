# The project's targets, for the settings applied once every target is known (cmake/QuorvaneMoc.cmake,
# cmake/QuorvanePch.cmake).

# Every target defined in <dir> and below it that compiles sources: the libraries and executables.
function(quorvane_compiled_targets dir out)
    get_property(defined DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    set(result "")
    foreach(target IN LISTS defined)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            list(APPEND result ${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        quorvane_compiled_targets("${sub}" more)
        list(APPEND result ${more})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
