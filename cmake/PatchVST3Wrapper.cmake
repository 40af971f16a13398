# JUCE's VST3 wrapper trusts the trailer of a saved state: a private-data size larger
# than the data makes the restore read out of bounds, and the private data is parsed as a
# value tree whose stored child count is allocated unchecked (gigabytes for a few bytes).
# JUCE comes from a system package here, so the wrapper is compiled from a patched copy
# of the one source that reads the trailer: the size is checked before use, and the
# private data (which only ever holds the bypass flag) is accepted only when it is
# exactly what the wrapper writes for one of the two bypass states.
# When that code is not found (a JUCE version that reads its trailer otherwise), the
# wrapper is built as it is.

# Rewrites the quoted relative includes of `text` (a file from `source_dir`) to absolute
# paths, so that a copy compiled from elsewhere still includes JUCE's own files.
function(_cindermoor_absolute_includes text source_dir out_var)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    list(REMOVE_DUPLICATES includes)
    foreach(directive IN LISTS includes)
        string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" relative "${directive}")
        get_filename_component(resolved "${source_dir}/${relative}" ABSOLUTE)
        if(EXISTS "${resolved}")
            string(REPLACE "${directive}" "#include \"${resolved}\"" text "${text}")
        endif()
    endforeach()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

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

    set(unchecked_line "size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);")
    set(checked_lines
"// Patched by the Cindermoor build: refuse a trailer whose stored size runs past
                // the data (8 zero bytes, the private data, its size and the identifier).
                if ((size_t) size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)
                    || privateDataSize > (uint64) size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))
                    return;

                ${unchecked_line}")

    set(unchecked_private_data
"auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty (\"Bypass\", var (false))));")
    set(checked_private_data
"// Patched by the Cindermoor build: recognise the two trees the wrapper writes
                // instead of parsing untrusted data.
                for (const bool bypassed : { false, true })
                {
                    ValueTree expected (kJucePrivateDataIdentifier);
                    expected.setProperty (\"Bypass\", var (bypassed), nullptr);
                    MemoryOutputStream written;
                    expected.writeToStream (written);

                    if (written.getDataSize() == (size_t) sizeInBytes
                        && std::memcmp (written.getData(), data, (size_t) sizeInBytes) == 0)
                    {
                        setBypassed (bypassed);
                        break;
                    }
                }")

    set(patched_dir "${CMAKE_BINARY_DIR}/patched-juce")
    set(patched_entry "${patched_dir}/juce_audio_plugin_client_VST3.cpp")
    file(REMOVE_RECURSE "${patched_dir}")

    foreach(candidate "${module_dir}/VST3/juce_VST3_Wrapper.cpp" "${entry_path}")
        if(NOT EXISTS "${candidate}")
            continue()
        endif()
        file(READ "${candidate}" text)
        string(FIND "${text}" "${unchecked_line}" position)
        if(position EQUAL -1)
            continue()
        endif()

        get_filename_component(candidate_dir "${candidate}" DIRECTORY)
        string(REPLACE "${unchecked_line}" "${checked_lines}" text "${text}")

        string(FIND "${text}" "${unchecked_private_data}" private_position)
        if(private_position EQUAL -1)
            message(WARNING "Cindermoor: JUCE's VST3 private-data restore has changed; it stays unpatched")
        else()
            string(REPLACE "${unchecked_private_data}" "${checked_private_data}" text "${text}")
        endif()
        _cindermoor_absolute_includes("${text}" "${candidate_dir}" text)

        if(candidate STREQUAL entry_path)
            file(WRITE "${patched_entry}" "${text}")
        else()
            set(patched_wrapper "${patched_dir}/juce_VST3_Wrapper.cpp")
            file(WRITE "${patched_wrapper}" "${text}")
            file(READ "${entry_path}" entry_text)
            string(REPLACE "#include \"VST3/juce_VST3_Wrapper.cpp\"" "#include \"${patched_wrapper}\"" entry_text "${entry_text}")
            _cindermoor_absolute_includes("${entry_text}" "${module_dir}" entry_text)
            file(WRITE "${patched_entry}" "${entry_text}")
        endif()

        string(REPLACE "${entry_path}" "${patched_entry}" patched_sources "${sources}")
        set_property(TARGET ${wrapper_target} PROPERTY INTERFACE_SOURCES "${patched_sources}")
        message(STATUS "Cindermoor: VST3 wrapper built with the state-size check")
        return()
    endforeach()

    message(WARNING "Cindermoor: JUCE's VST3 state trailer code has changed; building the wrapper unpatched")
endfunction()
