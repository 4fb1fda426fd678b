# cmake -DNOTE=note -DEXAMPLE=demo/parvel.ini -DOUT=out -P MakeIni.cmake
# Writes the packaged parvel.ini: the note, then the example sections (when there are any).
file(READ ${NOTE} text)
if(EXISTS ${EXAMPLE})
    file(READ ${EXAMPLE} example)
    string(APPEND text "\n" "${example}")
endif()
# The host reads the file with the private-profile functions, which take CR LF happily.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
