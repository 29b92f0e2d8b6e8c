# The Qt windows, on top of the engine: each subsystem's windows live in its
# ui/ folder and form one library. They may use the engine libraries and the
# ui libraries listed before them, never the other way round:
#   access/ui   the password prompt and the password settings
#   display/ui  the channel panel, its meter strip and record button pictures
#   scheduler/ui  the scheduler window and the schedule editor
#   core/ui     the main window, the log browser, printing, the application's
#               exception handler and the single-instance guard
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport Network)
set(CMAKE_AUTOMOC ON)
foreach(dir access/ui display/ui scheduler/ui core/ui)
  if(NOT dir IN_LIST KORD_SKIP_DIRS)
    add_subdirectory(${dir})
  endif()
endforeach()
