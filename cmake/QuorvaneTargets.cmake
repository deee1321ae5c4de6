# The project's targets, for the settings applied once every target is known (cmake/QuorvaneMoc.cmake,
# cmake/QuorvanePch.cmake).

# Every build-system target defined in <dir> and below it.
function(quorvane_all_targets dir out)
    get_property(result DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        quorvane_all_targets("${sub}" more)
        list(APPEND result ${more})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
