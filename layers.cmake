# Which module may use which. A module's headers are found only by the
# targets that link it: each target's include root holds its own folder
# (a symbolic link in the build directory) and nothing else, so an
# #include of a module the target does not link fails to compile, and
# quorlink_check_layers() fails the configuration when a module links
# what its layer may not use.

set(QUORLINK_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# quorlink_headers(TARGET FOLDER [HEADER...]): TARGET's users find
# "FOLDER/..." (only the HEADERs named, when there are any).
function(quorlink_headers target folder)
  set(root ${QUORLINK_INCLUDE_ROOTS}/${target})
  if(ARGN)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${ARGN})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# The program's modules, from the bottom up, and the modules each may
# link. Test support (the framing test line, files_test_support, the peers
# in tools/) has libraries of its own and may sit above any of them.
set(QUORLINK_LAYERS
    quorlink_platform
    quorlink_events
    quorlink_protocol
    quorlink_files
    quorlink_serial
    quorlink_display
    quorlink_zmodem
    quorlink_driver)
set(QUORLINK_MAY_LINK_quorlink_platform "")
set(QUORLINK_MAY_LINK_quorlink_files quorlink_platform)
set(QUORLINK_MAY_LINK_quorlink_events "")
set(QUORLINK_MAY_LINK_quorlink_protocol "")
set(QUORLINK_MAY_LINK_quorlink_serial quorlink_platform)
set(QUORLINK_MAY_LINK_quorlink_display quorlink_events quorlink_files quorlink_platform)
set(QUORLINK_MAY_LINK_quorlink_zmodem
    quorlink_events quorlink_protocol quorlink_serial quorlink_files quorlink_platform)
set(QUORLINK_MAY_LINK_quorlink_driver
    quorlink_zmodem quorlink_display quorlink_events quorlink_protocol quorlink_serial
    quorlink_files quorlink_platform)

# The project's libraries that target links, directly or through others.
function(quorlink_linked_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link ${links} ${interface})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link} AND link MATCHES "^quorlink_" AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when a module links, directly or through
# another, a library that its layer may not use.
function(quorlink_check_layers)
  foreach(module ${QUORLINK_LAYERS})
    quorlink_linked_closure(${module} linked)
    foreach(link ${linked})
      if(NOT link IN_LIST QUORLINK_MAY_LINK_${module})
        message(FATAL_ERROR "${module} links ${link}, which its layer may not use "
                            "(layers.cmake lists what each module may link)")
      endif()
    endforeach()
  endforeach()
endfunction()

# quorlink_layer_probes(MODULE OWN_HEADER FORBIDDEN_HEADER...): one test
# for each forbidden header, that compiles OWN_HEADER and then it with
# MODULE's include directories; it passes when the compiler finds the
# first and not the second.
function(quorlink_layer_probes module own)
  foreach(forbidden ${ARGN})
    string(MAKE_C_IDENTIFIER "${module}_${forbidden}" name)
    string(REGEX REPLACE "^quorlink_" "" name ${name})
    set(probe ${CMAKE_BINARY_DIR}/layer_probes/${name}.cc)
    file(WRITE ${probe} "#include \"${own}\"\n#include \"${forbidden}\"\n")
    add_test(NAME layers_${name}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
                     "-I$<JOIN:$<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>,;-I>" ${probe}
             COMMAND_EXPAND_LISTS)
    string(REPLACE "." "\\." pattern ${forbidden})
    # g++ and clang++ say it in their own words.
    set_tests_properties(layers_${name} PROPERTIES PASS_REGULAR_EXPRESSION
                         "${pattern}: No such file or directory|'${pattern}' file not found")
  endforeach()
endfunction()

quorlink_layer_probes(quorlink_platform platform/console.h serial/line.h files/guarded_file.h)
quorlink_layer_probes(quorlink_files files/guarded_file.h display/box.h zmodem/link.h
                      driver/program_loop.h)
quorlink_layer_probes(quorlink_serial serial/line.h display/box.h zmodem/link.h
                      driver/program_loop.h tools/sender_peer.h)
# The window and the log see what a session reports, not the protocol.
quorlink_layer_probes(quorlink_display display/status_window.h zmodem/link.h serial/line.h
                      driver/program_loop.h)
quorlink_layer_probes(quorlink_zmodem zmodem/link.h display/status_window.h
                      driver/program_loop.h tools/sender_peer.h)
