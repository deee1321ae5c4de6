# The bill list's commands: the page's commands, bulk changes, export and printout, offscreen.
quorvane_test(tst_printhelper SOURCES commands/tst_printhelper.cpp
    LIBS quorvane_billsfixture quorvane_bills quorvane_data quorvane_testkit_widgets LABELS bills)
quorvane_test(tst_exporthelper SOURCES commands/tst_exporthelper.cpp
    LIBS quorvane_billsfixture quorvane_bills quorvane_data quorvane_testkit_widgets LABELS bills)
quorvane_test(tst_dquickchange SOURCES commands/tst_dquickchange.cpp
    LIBS quorvane_billsfixture quorvane_bills quorvane_data quorvane_testkit_widgets LABELS bills)
quorvane_test(tst_billcommands SOURCES commands/tst_billcommands.cpp
    LIBS quorvane_billsfixture quorvane_bills quorvane_data quorvane_testkit_widgets LABELS bills)
