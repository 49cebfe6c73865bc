# Fails when a folder includes a header of a folder it may not use:
#   platform < common < compress, decompress < archiver, extractor
# compress and decompress never include each other, nor the archiver and the
# extractor each other; no product folder includes the tests or tools. The
# encoders neither print nor end the process: the console and the end of
# the run are the archiver's, and failures come back to it as values.
#
#   cmake -DSRC=<source root> -P check_layers.cmake
cmake_minimum_required(VERSION 3.20)

set(may_use_platform platform)
set(may_use_common common platform)
set(may_use_compress compress common platform)
set(may_use_decompress decompress common platform)
set(may_use_archiver archiver compress common platform)
set(may_use_extractor extractor decompress common platform)
set(folders platform common compress decompress archiver extractor)
set(known ${folders} tests tools bench fuzz)

set(faults 0)
foreach(folder ${folders})
  file(GLOB files ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cc)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+/" top "${header}")
      string(REPLACE "/" "" top "${top}")
      if(top STREQUAL "" OR NOT top IN_LIST known)
        continue()
      endif()
      if(NOT top IN_LIST may_use_${folder})
        file(RELATIVE_PATH where ${SRC} ${file})
        message("${where}: includes ${header}, but ${folder}/ may not use ${top}/")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
# What writes to the console or ends the process, in compress/: the
# console's header, the runtime's one include, and the calls.
set(console_words "put(Bytes|Text|Char|Newline|Line|TextLine|Name|Spaces?|Dashes|DashesSpaces|Digit|TwoDigits|FourDigits|Triple|Ratio|Long|Hex4)|messageHandle|flushConsole")
set(exit_words "(std::)?(_?exit|_Exit|quick_exit|abort|terminate)|fatalExit|fileFatal")
file(GLOB files ${SRC}/compress/*.h ${SRC}/compress/*.cc)
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "#[ \t]*include[ \t]*\"common/(output|runtime)\\.h\"|(^|[^A-Za-z0-9_:])(${console_words}|${exit_words})[ \t]*\\(|messageHandle|fatalExit|fileFatal")
  foreach(line ${lines})
    file(RELATIVE_PATH where ${SRC} ${file})
    string(STRIP "${line}" line)
    message("${where}: ${line}: compress/ may neither print nor end the run")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) or call(s) against the layers")
endif()
message("The layers hold.")
