# The settings page, its colour buttons and the management of the books, offscreen.
quorvane_test(tst_qcolorbutton SOURCES tst_qcolorbutton.cpp LIBS quorvane_datamgmt quorvane_testkit_widgets
    LABELS datamgmt)
# Another copy of the program holding a book: quorvane-bookdriver --hold.
quorvane_test(tst_usetting SOURCES tst_usetting.cpp LIBS quorvane_datamgmt quorvane_testkit_widgets quorvane_shell
    quorvane_bills quorvane_data USES quorvane-bookdriver LABELS datamgmt)

# A password set on the page, then the real program started: a library loaded into it plays the
# user at the login dialog. (A preloaded library would have to follow the sanitizer's runtime.)
if(NOT QUORVANE_SANITIZE)
    add_library(quorvane_logindriver MODULE logindriver.cpp)
    target_link_libraries(quorvane_logindriver PRIVATE quorvane_modalanswerer quorvane_settings Qt6::Widgets Qt6::Test)
    quorvane_test(tst_settinglogin SOURCES tst_settinglogin.cpp LIBS quorvane_datamgmt quorvane_data
        quorvane_testkit_widgets USES quorvane quorvane_logindriver LABELS datamgmt)
endif()
