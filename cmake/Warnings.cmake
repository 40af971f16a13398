# Warnings for the project's own code only (JUCE's sources are compiled with JUCE's flags).
add_library(cindermoor_warnings INTERFACE)
if(MSVC)
    target_compile_options(cindermoor_warnings INTERFACE /W4)
else()
    target_compile_options(cindermoor_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
endif()
