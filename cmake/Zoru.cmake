# Shared build settings and helpers of the project.
#
# Source layout convention, applied by zoru_collect_sources():
#   *_win.cpp   only in the Windows builds (they call Win32),
#   *_posix.cpp only in the native build,
#   every other .cpp in both.

if(WIN32)
  set(ZORU_WINDOWS TRUE)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Statically linked: the executable needs no MinGW runtime DLLs next to it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # A 32-bit program may use addresses above 2 GiB (4 GiB under 64-bit Windows): nothing here
  # keeps flags in a pointer's top bit or holds an address in a signed 32-bit integer. The test
  # programs are linked the same way, so they see the address space the service sees.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_link_options(-Wl,--large-address-aware)
  endif()
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
else()
  set(ZORU_WINDOWS FALSE)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
  if(ZORU_SANITIZE AND NOT ZORU_BUILD_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
endif()

# Collects the sources of a folder (recursively) that belong to the current configuration.
function(zoru_collect_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(result "")
  foreach(f IN LISTS all)
    if(f MATCHES "_win\\.cpp$" AND NOT ZORU_WINDOWS)
      continue()
    endif()
    if(f MATCHES "_posix\\.cpp$" AND ZORU_WINDOWS)
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Version resource for a Windows executable, generated from the project version.
#   zoru_version_resource(target "File description" "OriginalName.exe")
function(zoru_version_resource target description original_name)
  if(NOT ZORU_WINDOWS)
    return()
  endif()
  set(ZORU_RC_DESCRIPTION "${description}")
  set(ZORU_RC_ORIGINAL_NAME "${original_name}")
  set(ZORU_RC_INTERNAL_NAME "${target}")
  # The numeric version takes four numbers; parts the project version leaves out are 0.
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      set(ZORU_RC_${part} 0)
    else()
      set(ZORU_RC_${part} "${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# A library made of every source of its folder (see zoru_collect_sources); headers are included
# relative to the folder ("runtime/Streams.h") and, for the top folders, to the project root.
#   zoru_add_library(name dir [DEPS dep...])
function(zoru_add_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;WIN_LIBS" ${ARGN})
  zoru_collect_sources(srcs "${dir}")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${dir}" "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ZORU_WINDOWS AND ARG_WIN_LIBS)
      target_link_libraries(${name} PUBLIC ${ARG_WIN_LIBS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${dir}" "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()


# Adds every folder below DIR that has a CMakeLists.txt, each with its binary folder named
# PREFIX followed by the folder's name.
function(zoru_add_subfolders dir prefix)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      get_filename_component(name "${child}" NAME)
      add_subdirectory("${child}" "${CMAKE_BINARY_DIR}/${prefix}${name}")
    endif()
  endforeach()
endfunction()
