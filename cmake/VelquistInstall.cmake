# What `cmake --install build --prefix P` puts where, for packagers and for
# scripts/install-user.sh (which installs into a staging prefix and moves each piece where a
# user's hosts look):
#   P/bin/velquist                        the stand-alone app
#   P/bin/velquist-render                 the offline renderer
#   P/lib/lv2/Velquist.lv2                the LV2 bundle (Linux)
#   P/lib/vst3/Velquist.vst3              the VST3 bundle
#   P/share/applications/velquist.desktop the app's desktop entry (Linux)

include(GNUInstallDirs)

install(TARGETS velquist-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET Velquist_Standalone)
    # Lower case beside velquist-render, as programs on a command line are named.
    install(PROGRAMS "$<TARGET_FILE:Velquist_Standalone>"
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME "velquist${CMAKE_EXECUTABLE_SUFFIX}")
endif()

# The bundles are folders: the folder itself is installed (no trailing slash), so an older
# bundle's contents never mix into the plug-in folder.
if(TARGET Velquist_LV2)
    install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Velquist_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
endif()
if(TARGET Velquist_VST3)
    install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Velquist_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
endif()

if(UNIX AND NOT APPLE)
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/velquist.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
