# JUCE's VST3 wrapper trusts the private-data size stored in the trailer of a saved
# state: a size larger than the data makes the restore read out of bounds. JUCE comes
# from a system package here, so the wrapper is compiled from a copy of its module with
# a bounds check added before the size is used. The upstream build path stays as it is
# when the code to patch is not found (a JUCE version that reads its trailer otherwise).

function(cindermoor_patch_vst3_wrapper)
    get_target_property(wrapper_target juce::juce_audio_plugin_client_VST3 ALIASED_TARGET)
    if(NOT wrapper_target)
        set(wrapper_target juce::juce_audio_plugin_client_VST3)
    endif()

    get_target_property(sources ${wrapper_target} INTERFACE_SOURCES)
    set(entry_source "")
    foreach(source IN LISTS sources)
        if(source MATCHES "juce_audio_plugin_client_VST3\\.cpp")
            set(entry_source "${source}")
        endif()
    endforeach()

    string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" entry_path "${entry_source}")
    if(NOT EXISTS "${entry_path}")
        message(WARNING "Cindermoor: JUCE's VST3 wrapper source not found; building it unpatched")
        return()
    endif()

    get_filename_component(module_dir "${entry_path}" DIRECTORY)
    set(patched_root "${CMAKE_BINARY_DIR}/patched-juce")
    file(REMOVE_RECURSE "${patched_root}/juce_audio_plugin_client")
    file(COPY "${module_dir}" DESTINATION "${patched_root}")

    set(unchecked_line "size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")
    set(checked_lines
"// Patched by the Cindermoor build: refuse a trailer whose stored size runs past
                // the data (8 zero bytes, the private data, its size and the identifier).
                if ((size_t) size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > (uint64) size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                ${unchecked_line}")

    set(patched FALSE)
    foreach(candidate
            "${patched_root}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
            "${patched_root}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
        if(EXISTS "${candidate}")
            file(READ "${candidate}" text)
            string(FIND "${text}" "${unchecked_line}" position)
            if(NOT position EQUAL -1)
                string(REPLACE "${unchecked_line}" "${checked_lines}" text "${text}")
                file(WRITE "${candidate}" "${text}")
                set(patched TRUE)
            endif()
        endif()
    endforeach()

    if(NOT patched)
        message(WARNING "Cindermoor: JUCE's VST3 state trailer code has changed; building the wrapper unpatched")
        file(REMOVE_RECURSE "${patched_root}/juce_audio_plugin_client")
        return()
    endif()

    string(REPLACE "${module_dir}" "${patched_root}/juce_audio_plugin_client" patched_sources "${sources}")
    set_property(TARGET ${wrapper_target} PROPERTY INTERFACE_SOURCES "${patched_sources}")
    message(STATUS "Cindermoor: VST3 wrapper built with the state-size check")
endfunction()
