# Fails when a source of the Qt-Core-only library names a header of another Qt module. Its
# build already refuses <QWidget> and the like (only Qt Core's include folders are on its
# path); this catches the module-qualified forms, such as <QtWidgets/QWidget>, that the path
# alone would let through.
separate_arguments(sources UNIX_COMMAND "${SOURCES}")
set(bad "")
foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
        set(source "${SOURCE_DIR}/${source}")
    endif()
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        if(line MATCHES "Qt(Gui|Widgets|PrintSupport|Multimedia|Svg)")
            list(APPEND bad "${source}: ${line}")
        endif()
    endforeach()
endforeach()
if(bad)
    list(JOIN bad "\n" message)
    message(FATAL_ERROR "qijian_core must need Qt Core only:\n${message}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources of qijian_core checked")
