# Makes one program's manual page: the program writes its name, synopsis, options and commands
# (from the same option table as its --help); the hand-written description and the sections
# after the options come from man/NAME.1.in.
#   cmake -DPROGRAM=path -DNAME=name -DSOURCE=NAME.1.in -DVERSION=x.y -DOUT=NAME.1 -P ManPage.cmake
execute_process(COMMAND ${PROGRAM} --generate man
  OUTPUT_VARIABLE generated RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NAME} --generate man failed (${status}): ${errors}")
endif()
set(description_marker ".\\\" @DESCRIPTION@\n")
set(options_marker ".\\\" @OPTIONS@\n")
string(FIND "${generated}" "${description_marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "${NAME} --generate man: no description marker")
endif()
string(SUBSTRING "${generated}" 0 ${at} head)
string(LENGTH "${description_marker}" skip)
math(EXPR at "${at} + ${skip}")
string(SUBSTRING "${generated}" ${at} -1 options)

file(READ ${SOURCE} source)
string(FIND "${source}" "${options_marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "${SOURCE}: no line '.\\\" @OPTIONS@'")
endif()
string(SUBSTRING "${source}" 0 ${at} description)
string(LENGTH "${options_marker}" skip)
math(EXPR at "${at} + ${skip}")
string(SUBSTRING "${source}" ${at} -1 rest)

string(TOUPPER "${NAME}" title)
# The date honours SOURCE_DATE_EPOCH, so that a rebuilt package is the same.
string(TIMESTAMP date "%Y-%m-%d" UTC)
file(WRITE ${OUT}.tmp ".TH ${title} 1 ${date} \"qvupdate ${VERSION}\" \"User Commands\"\n${head}${description}${options}${rest}")
file(RENAME ${OUT}.tmp ${OUT})
# Installed compressed, without a name or time stamp in the gzip header.
execute_process(COMMAND gzip -9n -c ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUT} failed")
endif()
