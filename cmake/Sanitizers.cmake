# In a sanitized build (CMAKE_CXX_FLAGS with -fsanitize=address, as the asan preset configures),
# every program gets the sanitizers' default options built in (see sanitizer_defaults.cpp).
function(velumo_sanitizer_defaults_in dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        velumo_sanitizer_defaults_in(${subdir})
    endforeach()
endfunction()

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[a-z,]*address")
    velumo_sanitizer_defaults_in(${PROJECT_SOURCE_DIR})
endif()

# UBSan's check of an object's dynamic type (vptr) first probes the memory it reads through a
# pipe. net is tested with too few open files for any pipe (tst_net_networks), where that probe
# fails and UBSan reports a valid std::ifstream as an object with an invalid vptr: net and the
# libraries it reads files with are built without that one check. AddressSanitizer still checks
# all their memory accesses.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[a-z,]*undefined")
    foreach(target net_core net velumo_common)
        target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endforeach()
endif()
