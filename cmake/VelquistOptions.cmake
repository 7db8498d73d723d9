# Warning and sanitizer settings shared by every target of ours.

# For targets that hold only our own sources (tools, tests, benchmarks).
function(velquist_apply_warnings target)
    velquist_warning_flags(flags)
    target_compile_options(${target} PRIVATE ${flags})
endfunction()

function(velquist_apply_sanitizer target)
    if(VELQUIST_FUZZ)
        # Coverage for libFuzzer in everything the fuzz targets link, JUCE included.
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
            -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    elseif(VELQUIST_SANITIZE STREQUAL "address")
        # Reports stay recoverable so that a suppression file can silence those inside JUCE;
        # the test script halts on every other one.
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    elseif(VELQUIST_SANITIZE STREQUAL "thread")
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=thread)
    elseif(NOT VELQUIST_SANITIZE STREQUAL "")
        message(FATAL_ERROR "VELQUIST_SANITIZE must be empty, 'address' or 'thread'")
    endif()
endfunction()

function(velquist_warning_flags out)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        set(${out} -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
            -Woverloaded-virtual -Wreorder -Wunused-parameter PARENT_SCOPE)
    elseif(MSVC)
        set(${out} /W4 PARENT_SCOPE)
    endif()
endfunction()

function(velquist_apply_warnings_to_sources)
    velquist_warning_flags(flags)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${flags}")
endfunction()

# For the fuzz targets themselves: libFuzzer supplies main().
function(velquist_add_fuzz_target target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE VelquistCore)
    velquist_apply_warnings(${target})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
