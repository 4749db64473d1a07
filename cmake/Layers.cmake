# The layers' include roots.
#
# Headers are included by their path under src/ ("device/Registers.h"), but no target has src/
# itself on its include path: that would let any unit include any layer's header, and the rule that
# calls run downward only (platform <- device <- hardware <- gpi <- gpi/dialog) would hold by habit
# alone. Each folder of headers gets its own include root instead, a folder of the build tree that
# holds links to that folder's headers and nothing else, under their src/ path. A target sees a
# layer's headers only through that layer's root, which it gets by linking the layer's library
# (the roots pass on downward with the libraries, see src/*/CMakeLists.txt); a header of a layer
# above is not found, and its include fails to compile.
#
# A root holds the headers of one folder, not of its subfolders: gpi's root has no gpi/dialog/,
# platform's none of platform/sim/ or platform/win32/. A new header is linked at the next
# configure, which the build runs by itself when the folder's headers change.
#
# The same rule cannot be put on a unit's own folder, which the compiler searches first for a
# quoted include: src/*/ units spell every include from src/ ("hardware/Board.h", never "../" or a
# bare name), and tests/layering checks that they do.

set(VANTREL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# vantrel_header_root(<var> <folder>): makes the include root of src/<folder>/*.h and sets <var>
# to it.
function(vantrel_header_root var folder)
    string(REPLACE "/" "_" name "${folder}")
    set(root ${VANTREL_INCLUDE_ROOTS}/${name})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src/${folder}
         ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
    # Made anew at each configure, so that a header removed or renamed leaves no link behind.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS headers)
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
    set(${var} ${root} PARENT_SCOPE)
endfunction()

# vantrel_layer_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>): <target> sees the headers of
# src/<folder>/ (and, PUBLIC or INTERFACE, so does whoever links it).
function(vantrel_layer_headers target scope folder)
    vantrel_header_root(root ${folder})
    target_include_directories(${target} ${scope} ${root})
endfunction()
