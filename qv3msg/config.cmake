# The default configuration files, copied next to the compiled data files so
# that tarn.ini's $(QV3INIDIR) finds them all in one folder.
foreach(name tarn.ini quorra.pro quorra.srv quorra.app)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/config/${name} ${QV_DATA_OUTPUT_DIR}/${name} COPYONLY)
endforeach()
