# The bill list: its day-grouped model and its page with filters, search and paging, offscreen.
quorvane_test(tst_mbillmodel SOURCES tst_mbillmodel.cpp LIBS quorvane_billsfixture quorvane_bills quorvane_data
    quorvane_testkit_widgets LABELS bills)
quorvane_test(tst_wbilllist SOURCES tst_wbilllist.cpp LIBS quorvane_billsfixture quorvane_bills quorvane_data
    quorvane_testkit_widgets quorvane_shell LABELS bills)
