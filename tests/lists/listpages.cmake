# The reference list pages and their models, offscreen on fresh books.
quorvane_test(tst_listmodels SOURCES pages/tst_listmodels.cpp LIBS quorvane_lists quorvane_data
    quorvane_testkit_widgets LABELS lists)
quorvane_test(tst_recordlistpages SOURCES pages/tst_recordlistpages.cpp LIBS quorvane_lists quorvane_data
    quorvane_testkit_widgets LABELS lists)
quorvane_test(tst_categorypage SOURCES pages/tst_categorypage.cpp LIBS quorvane_lists quorvane_data
    quorvane_testkit_widgets LABELS lists)
quorvane_test(tst_listpagesinuse SOURCES pages/tst_listpagesinuse.cpp LIBS quorvane_shell quorvane_testkit_widgets
    LABELS lists)
