# JUCE's VST3 wrapper trusts the trailer of a saved state: a private-data size larger
# than the data makes the restore read out of bounds, and the private data is parsed as a
# value tree whose stored child count is allocated unchecked (gigabytes for a few bytes).
# JUCE comes from a system package here, so the wrapper is compiled from a patched copy
# of the one source that reads the trailer: the size is checked before use, and the
# private data (which only ever holds the bypass flag) is accepted only when it is
# exactly what the wrapper writes for one of the two bypass states.
# JUCE 7's wrapper also copies a channel mapping (a vector) in every audio block; where
# juce_VST3Common.h has that copy, the wrapper includes a patched copy of the header that
# takes the mapping by reference instead.
# Code that is not found (a JUCE version that does it otherwise) is left as it is; the
# wrapper is built as it is when neither patch applies.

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

    # The per-block copy: JUCE 7 copies each bus's channel mapping, vector included, when it
    # sets up the input channels (fixed upstream in JUCE 8, which takes it by reference).
    set(copied_mapping "const auto mapping = map[busIndex];")
    set(referenced_mapping "// Patched by the Cindermoor build: by reference, so that the audio callback
            // makes no heap call copying the mapping's channel vector.
            const auto& mapping = map[busIndex];")
    get_filename_component(common_header "${module_dir}/../juce_audio_processors/format_types/juce_VST3Common.h" ABSOLUTE)
    set(common_include "#include <juce_audio_processors/format_types/juce_VST3Common.h>")

    set(patched_dir "${CMAKE_BINARY_DIR}/patched-juce")
    set(patched_entry "${patched_dir}/juce_audio_plugin_client_VST3.cpp")
    set(patched_wrapper "${patched_dir}/juce_VST3_Wrapper.cpp")
    set(patched_common "${patched_dir}/juce_VST3Common.h")
    file(REMOVE_RECURSE "${patched_dir}")

    # The wrapper's own sources: the entry file, and the wrapper it includes when it has one.
    file(READ "${entry_path}" entry_text)
    set(wrapper_path "${module_dir}/VST3/juce_VST3_Wrapper.cpp")
    set(wrapper_text "")
    string(FIND "${entry_text}" "#include \"VST3/juce_VST3_Wrapper.cpp\"" wrapper_position)
    if(EXISTS "${wrapper_path}" AND NOT wrapper_position EQUAL -1)
        file(READ "${wrapper_path}" wrapper_text)
    endif()

    set(trailer_patched FALSE)
    foreach(part wrapper entry)
        string(FIND "${${part}_text}" "${unchecked_line}" position)
        if(position EQUAL -1)
            continue()
        endif()
        string(REPLACE "${unchecked_line}" "${checked_lines}" ${part}_text "${${part}_text}")

        string(FIND "${${part}_text}" "${unchecked_private_data}" private_position)
        if(private_position EQUAL -1)
            message(WARNING "Cindermoor: JUCE's VST3 private-data restore has changed; it stays unpatched")
        else()
            string(REPLACE "${unchecked_private_data}" "${checked_private_data}" ${part}_text "${${part}_text}")
        endif()
        set(trailer_patched TRUE)
        break()
    endforeach()
    if(NOT trailer_patched)
        message(WARNING "Cindermoor: JUCE's VST3 state trailer code has changed; the wrapper restores states unchecked")
    endif()

    # The header is included once, directly, by the wrapper; that include then names the
    # patched copy, so the translation unit sees only the copy.
    set(mapping_patched FALSE)
    if(EXISTS "${common_header}")
        file(READ "${common_header}" common_text)
        string(FIND "${common_text}" "${copied_mapping}" copy_position)
        if(NOT copy_position EQUAL -1)
            foreach(part wrapper entry)
                string(FIND "${${part}_text}" "${common_include}" include_position)
                if(NOT include_position EQUAL -1)
                    string(REPLACE "${copied_mapping}" "${referenced_mapping}" common_text "${common_text}")
                    get_filename_component(common_dir "${common_header}" DIRECTORY)
                    _cindermoor_absolute_includes("${common_text}" "${common_dir}" common_text)
                    file(WRITE "${patched_common}" "${common_text}")
                    string(REPLACE "${common_include}" "#include \"${patched_common}\"" ${part}_text "${${part}_text}")
                    set(mapping_patched TRUE)
                    break()
                endif()
            endforeach()
            if(NOT mapping_patched)
                message(WARNING "Cindermoor: JUCE's VST3 wrapper includes juce_VST3Common.h otherwise; "
                                "its audio callback still copies a channel mapping in every block")
            endif()
        endif()
    endif()

    if(NOT trailer_patched AND NOT mapping_patched)
        return()
    endif()

    _cindermoor_absolute_includes("${entry_text}" "${module_dir}" entry_text)
    if(NOT wrapper_text STREQUAL "")
        get_filename_component(wrapper_dir "${wrapper_path}" DIRECTORY)
        _cindermoor_absolute_includes("${wrapper_text}" "${wrapper_dir}" wrapper_text)
        file(WRITE "${patched_wrapper}" "${wrapper_text}")
        get_filename_component(wrapper_path "${wrapper_path}" ABSOLUTE)
        string(REPLACE "#include \"${wrapper_path}\"" "#include \"${patched_wrapper}\"" entry_text "${entry_text}")
    endif()
    file(WRITE "${patched_entry}" "${entry_text}")

    string(REPLACE "${entry_path}" "${patched_entry}" patched_sources "${sources}")
    set_property(TARGET ${wrapper_target} PROPERTY INTERFACE_SOURCES "${patched_sources}")
    if(trailer_patched)
        message(STATUS "Cindermoor: VST3 wrapper built with the state-size check")
    endif()
    if(mapping_patched)
        message(STATUS "Cindermoor: VST3 wrapper built with its channel mappings taken by reference in the audio callback")
    endif()
endfunction()
