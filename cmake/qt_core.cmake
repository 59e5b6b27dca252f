# Finds Qt Core for a folder whose programs need only it. A Windows build of the libraries alone (the
# serial tests under Wine, without our Qt for Windows) has no Qt: the calling folder is left out there.
# A macro, so that its return() leaves the calling folder's CMakeLists.txt.
macro(kestravon_find_qt_core_or_skip_folder)
    find_package(Qt6 QUIET COMPONENTS Core)
    if(NOT Qt6Core_FOUND)
        if(WIN32)
            return()
        endif()
        find_package(Qt6 REQUIRED COMPONENTS Core)
    endif()
endmacro()
