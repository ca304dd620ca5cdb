# Velumo's translations: translations/<program>_<language>.ts, edited with Qt Linguist and kept
# up to date from the sources with lupdate (see the README). The build makes each a .qm file
# and puts it into the program as the resource :/translations/<program>_<language>.qm, which
# the program loads for the user's locale (lib_Translations.h).
find_package(Qt6 6.4 REQUIRED COMPONENTS LinguistTools)

function(velumo_translations target program)
    file(GLOB ts_files ${PROJECT_SOURCE_DIR}/translations/${program}_*.ts)
    if(NOT ts_files)
        return()
    endif()
    set_source_files_properties(${ts_files} PROPERTIES OUTPUT_LOCATION
        ${CMAKE_CURRENT_BINARY_DIR}/translations)
    qt_add_lrelease(${target} TS_FILES ${ts_files} QM_FILES_OUTPUT_VARIABLE qm_files)
    foreach(qm ${qm_files})
        get_filename_component(name ${qm} NAME)
        set_source_files_properties(${qm} PROPERTIES QT_RESOURCE_ALIAS ${name})
    endforeach()
    qt_add_resources(${target} ${program}_translations PREFIX /translations FILES ${qm_files})
endfunction()
