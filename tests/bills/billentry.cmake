# The bill dialog and its calculator pop-up, offscreen on fresh books.
quorvane_test(tst_dcalculator SOURCES entry/tst_dcalculator.cpp LIBS quorvane_bills quorvane_data
    quorvane_testkit_widgets LABELS bills)
quorvane_test(tst_dbill SOURCES entry/tst_dbill.cpp LIBS quorvane_bills quorvane_data quorvane_testkit_widgets
    LABELS bills)
