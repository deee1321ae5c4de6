# Precompiled Qt headers. Three donor targets each compile one header set once: Qt Core; Core, Gui
# and Sql; and those with Qt Widgets. Every other target of the project that links quorvane_settings
# reuses the richest set its own links allow, so that a layer without widgets never sees a widget
# class through its precompiled header (and an include of a widgets header still fails there, for
# the include path is not its own). GCC takes a precompiled header only where every macro defined
# for it is defined alike for the file that uses it: a donor links no more Qt modules than its users.
# Build once with -DQUORVANE_PCH=OFF after changing includes: the headers must stand on their own.

set(QUORVANE_PCH_CORE
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDebug> <QtCore/QDir>
    <QtCore/QElapsedTimer> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QJsonArray>
    <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QList> <QtCore/QLoggingCategory> <QtCore/QMap>
    <QtCore/QObject> <QtCore/QPointer> <QtCore/QProcess> <QtCore/QRegularExpression> <QtCore/QSet>
    <QtCore/QSettings> <QtCore/QString> <QtCore/QStringList> <QtCore/QTemporaryDir> <QtCore/QTimer>
    <QtCore/QUrl> <QtCore/QVariant>)
set(QUORVANE_PCH_GUI
    ${QUORVANE_PCH_CORE}
    <QtSql/QSqlDatabase> <QtSql/QSqlError> <QtSql/QSqlQuery> <QtSql/QSqlRecord>
    <QtGui/QColor> <QtGui/QIcon> <QtGui/QImage> <QtGui/QPixmap>)
set(QUORVANE_PCH_WIDGETS
    ${QUORVANE_PCH_GUI}
    <QtWidgets/QAbstractItemView> <QtWidgets/QApplication> <QtWidgets/QCheckBox> <QtWidgets/QComboBox>
    <QtWidgets/QDialog> <QtWidgets/QDoubleSpinBox> <QtWidgets/QHBoxLayout> <QtWidgets/QHeaderView>
    <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QPushButton> <QtWidgets/QStackedWidget>
    <QtWidgets/QTableWidget> <QtWidgets/QTreeView> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)

set(quorvane_pch_qt_core Qt6::Core)
set(quorvane_pch_qt_gui Qt6::Core Qt6::Gui Qt6::Sql)
set(quorvane_pch_qt_widgets Qt6::Core Qt6::Gui Qt6::Sql Qt6::Widgets)

# Called at the end of the top-level CMakeLists.txt, when every target is known.
function(quorvane_enable_pch)
    set(tiers core gui)
    if(TARGET Qt6::Widgets)
        list(APPEND tiers widgets)
    endif()
    file(WRITE "${CMAKE_BINARY_DIR}/quorvane_pch_donor.cpp" "// The donor of a precompiled header set.\n")
    foreach(tier IN LISTS tiers)
        string(TOUPPER "${tier}" upper)
        add_library(quorvane_pch_${tier} STATIC "${CMAKE_BINARY_DIR}/quorvane_pch_donor.cpp")
        set_target_properties(quorvane_pch_${tier} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        target_link_libraries(quorvane_pch_${tier} PRIVATE quorvane_settings ${quorvane_pch_qt_${tier}})
        target_precompile_headers(quorvane_pch_${tier} PRIVATE ${QUORVANE_PCH_${upper}})
        quorvane_pch_ccache(quorvane_pch_${tier})
    endforeach()

    quorvane_compiled_targets("${CMAKE_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        if(target MATCHES "^quorvane_pch_")
            continue()
        endif()
        set(seen "")
        quorvane_pch_reach(${target} seen)
        if(NOT "quorvane_settings" IN_LIST seen)
            continue() # build-time helpers and generated resources: not built with the project's flags
        endif()
        set(chosen "")
        foreach(tier IN LISTS tiers)
            set(all TRUE)
            foreach(module IN LISTS quorvane_pch_qt_${tier})
                if(NOT module IN_LIST seen)
                    set(all FALSE)
                endif()
            endforeach()
            if(all)
                set(chosen ${tier})
            endif()
        endforeach()
        if(chosen)
            target_precompile_headers(${target} REUSE_FROM quorvane_pch_${chosen})
            quorvane_pch_ccache(${target})
            quorvane_pch_skip_empty_moc(${target})
        endif()
    endforeach()
endfunction()

# AUTOMOC gives every target a file that compiles the moc output of the headers it lists. An
# executable lists none (a test includes its own .moc), so the file is empty, and loading a
# precompiled header of 150 MB for it took a second per test, twice a run. Built without one; a
# header with Q_OBJECT listed in an executable later is still compiled right, only slower.
function(quorvane_pch_skip_empty_moc target)
    get_target_property(type ${target} TYPE)
    get_target_property(automoc ${target} AUTOMOC)
    if(type STREQUAL "EXECUTABLE" AND automoc)
        get_target_property(bindir ${target} BINARY_DIR)
        set_source_files_properties("${bindir}/${target}_autogen/mocs_compilation.cpp" TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# ccache caches a file compiled with a precompiled header only when told that it cannot see the
# macros and time macros inside it (nothing here uses __DATE__ or __TIME__); else it compiles every
# such file afresh.
function(quorvane_pch_ccache target)
    get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
    if(launcher)
        list(GET launcher 0 program)
        get_filename_component(program "${program}" NAME)
        if(program STREQUAL "ccache")
            set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${launcher}")
        endif()
    endif()
endfunction()

# The targets whose usage requirements <target> compiles with: what it links, and what those pass on.
# Generator expressions (choices made at build time) are left out; none of them chooses a Qt module.
function(quorvane_pch_reach target seen_var)
    get_target_property(links ${target} LINK_LIBRARIES)
    quorvane_pch_follow("${links}" ${seen_var})
    set(${seen_var} ${${seen_var}} PARENT_SCOPE)
endfunction()

function(quorvane_pch_follow links seen_var)
    set(seen ${${seen_var}})
    foreach(link IN LISTS links)
        if(NOT link OR link MATCHES "\\$<" OR NOT TARGET "${link}")
            continue()
        endif()
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
            set(link ${aliased})
        endif()
        if(link IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${link})
        get_target_property(more ${link} INTERFACE_LINK_LIBRARIES)
        quorvane_pch_follow("${more}" seen)
    endforeach()
    set(${seen_var} ${seen} PARENT_SCOPE)
endfunction()
