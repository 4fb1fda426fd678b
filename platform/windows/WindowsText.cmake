# SPDX-License-Identifier: GPL-2.0-or-later
# cmake -DIN=a,b -DOUT=out [-DUTF16=ON] -P WindowsText.cmake
# Writes a text file of the Windows download: the inputs one after the other (a blank line
# between), with CR LF line ends, which every Windows editor shows as lines. UTF16 writes
# UTF-16LE with a byte-order mark: the profile functions read a file without the mark in the
# system's ANSI code page (1251 on a Russian Windows), which garbles UTF-8 letters outside
# ASCII; with the mark they read it on every Windows, whatever its code page.
set(text "")
string(REPLACE "," ";" inputs "${IN}")
foreach(input IN LISTS inputs)
    if(NOT EXISTS ${input})
        continue()
    endif()
    file(READ ${input} part)
    if(NOT text STREQUAL "")
        string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(NOT UTF16)
    file(WRITE ${OUT} "${text}")
    return()
endif()
file(WRITE ${OUT}.utf8 "${text}")
# The mark U+FEFF in UTF-16LE (FF FE), then the text: iconv's "UTF-16" would take the
# machine's byte order, so UTF-16LE is asked for by name.
execute_process(COMMAND sh -c "printf '\\377\\376' && iconv -f UTF-8 -t UTF-16LE \"$0\"" ${OUT}.utf8
    OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
file(REMOVE ${OUT}.utf8)
if(failed)
    file(REMOVE ${OUT})
    message(FATAL_ERROR "iconv could not write ${OUT} in UTF-16LE")
endif()
