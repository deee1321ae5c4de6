# Crashes during writes, rounds of synchronisation between two books, and devices that must converge.

# What the drivers share: the lines they tell the test what they do in, and a write cut off.
add_library(quorvane_driverkit STATIC driverkit.cpp driverkit.h)
target_include_directories(quorvane_driverkit PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(quorvane_driverkit PUBLIC quorvane_settings Qt6::Core Qt6::Sql)

# Writes to the open book at random through the record classes: the crash driver's and the
# synchronisation tests' (tests/sync too).
add_library(quorvane_randomwrites STATIC randomwrites.cpp randomwrites.h)
target_include_directories(quorvane_randomwrites PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(quorvane_randomwrites PUBLIC quorvane_data)

# What the synchronisation tests compare of books and the service, on a clock of the test's own.
find_package(SQLite3 REQUIRED)
add_library(quorvane_syncrecords STATIC sqliteclock.cpp sqliteclock.h syncrecords.cpp syncrecords.h reliabilitykit.h)
target_include_directories(quorvane_syncrecords PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(quorvane_syncrecords PUBLIC quorvane_randomwrites quorvane_synctestkit quorvane_servicestore
    quorvane_engine quorvane_data SQLite::SQLite3)

# Writes to a book at random through the program's classes, telling what it does; killed by the test.
qt_add_executable(quorvane-crashdriver crashdriver.cpp $<TARGET_OBJECTS:quorvane_rc_data> $<TARGET_OBJECTS:quorvane_rc>)
target_link_libraries(quorvane-crashdriver PRIVATE quorvane_driverkit quorvane_randomwrites quorvane_bills
    quorvane_engine quorvane_data quorvane_testkit quorvane_serviceserver)

# On PostgreSQL the long ones run fewer rounds: the merge rules they check are covered at full length
# on SQLite, and the store's part is the same in fewer rounds. The sanitizer build runs fewer still
# than its SQLite runs (the test preset "asan" in CMakePresets.json; a test's own environment wins).
if(QUORVANE_SANITIZE)
    set(postgresql_kills QUORVANE_CRASH_KILLS=20)
    set(postgresql_rounds QUORVANE_SYNC_ROUNDS=100)
    set(postgresql_convergence QUORVANE_CONVERGENCE_ROUNDS=12 QUORVANE_CONVERGENCE_LOAD=5000)
else()
    set(postgresql_kills QUORVANE_CRASH_KILLS=40)
    set(postgresql_rounds QUORVANE_SYNC_ROUNDS=300)
    set(postgresql_convergence QUORVANE_CONVERGENCE_ROUNDS=60 QUORVANE_CONVERGENCE_LOAD=15000)
endif()

quorvane_test(tst_crashwrites SOURCES tst_crashwrites.cpp bookstate.cpp bookstate.h reliabilitykit.h
    LIBS quorvane_kobelfixture quorvane_synctestkit quorvane_shell quorvane_data USES quorvane-crashdriver
    LABELS reliability LONG STORES both POSTGRESQL_ENV ${postgresql_kills})
# Its kills must fit a time bound. Beside as many other tests of a sanitizer build as there are cores,
# each life of the driver took several times as long and the test could no longer reach them; it keeps
# three of CTest's slots (itself, the driver and the service), so that it runs beside fewer.
set_tests_properties(tst_crashwrites PROPERTIES PROCESSORS 3)
# In a sanitizer build its 110 kills took about 95 s so on eight cores: a bound of 240 s leaves a slower
# machine room within CTest's time-out, for the same kills.
if(QUORVANE_SANITIZE)
    set_property(TEST tst_crashwrites APPEND PROPERTY ENVIRONMENT QUORVANE_CRASH_SECONDS=240)
endif()

# Works on the book files of a folder (create, rename, delete, restore, import), holds a book's lock
# as a second running program would, or leaves a write cut off; used by the tests of book files too.
qt_add_executable(quorvane-bookdriver bookdriver.cpp $<TARGET_OBJECTS:quorvane_rc_data>)
target_link_libraries(quorvane-bookdriver PRIVATE quorvane_driverkit quorvane_data)

quorvane_test(tst_crashbooks SOURCES tst_crashbooks.cpp reliabilitykit.h LIBS quorvane_kobelfixture quorvane_data
    USES quorvane-bookdriver LABELS reliability LONG)

# Two books and a real service through a thousand rounds, on a clock of the test's own.
quorvane_test(tst_syncrounds SOURCES tst_syncrounds.cpp LIBS quorvane_syncrecords quorvane_synctestkit quorvane_engine
    quorvane_data quorvane_serviceserver LABELS reliability LONG STORES both POSTGRESQL_ENV ${postgresql_rounds})

# Three devices of one account (this process and two quorvane-sync processes) and a second account's
# large uploads, on the real clock: edits within one second, a device's clock stepped, requests at
# once and behind a large upload, the service restarted.
quorvane_test(tst_syncconvergence SOURCES tst_syncconvergence.cpp LIBS quorvane_syncrecords quorvane_synctestkit
    quorvane_engine quorvane_data quorvane_serviceserver LABELS reliability LONG
    STORES both POSTGRESQL_ENV ${postgresql_convergence})
