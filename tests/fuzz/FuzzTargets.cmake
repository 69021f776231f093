# The fuzz targets, shared by the fuzzing project (CMakeLists.txt here run on its own, with
# clang's libFuzzer) and the normal builds (which run each target over its corpus as a test).
#
# For each target: its source, the parts it needs besides the library and the fuzz support
# (HOST: the host's decoders and bag reader, which also need MACHINE, the machine-file and
# dump readers of formats/ and the providers' SINF answers; EISACFG: the eisacfg.dat writer;
# CFGMGR: the recording reader and the emulated headers of formats/cfgmgr/ with the KOVRDX
# source over them, for targets without HOST, which brings the reader itself) and its compile
# definitions.
set(DOVOZIR_FUZZ_TARGETS
  bag_store dmi_records adapter_dat eisacfg_dat eisacfg_list sinf_blocks driver_replies
  machine_file reg_file smbios smbios_dump pci_dump host_packets bag_reader cfgmgr_recording)

set(fuzz_bag_store_SOURCE FuzzBagStore.cpp)
set(fuzz_bag_store_NEEDS HOST MACHINE)
set(fuzz_dmi_records_SOURCE FuzzDmiRecords.cpp)
set(fuzz_dmi_records_NEEDS HOST MACHINE)
set(fuzz_adapter_dat_SOURCE FuzzAdapterDat.cpp)
set(fuzz_eisacfg_dat_SOURCE FuzzEisaCfgDat.cpp)
set(fuzz_eisacfg_list_SOURCE FuzzEisaCfgList.cpp)
set(fuzz_eisacfg_list_NEEDS EISACFG)
set(fuzz_sinf_blocks_SOURCE FuzzGatherers.cpp)
set(fuzz_sinf_blocks_NEEDS HOST MACHINE)
set(fuzz_sinf_blocks_DEFINES FUZZ_SCRIPTED_SINF)
set(fuzz_driver_replies_SOURCE FuzzGatherers.cpp)
set(fuzz_driver_replies_NEEDS HOST MACHINE)
set(fuzz_driver_replies_DEFINES FUZZ_SCRIPTED_DRIVER)
set(fuzz_machine_file_SOURCE FuzzMachineFile.cpp)
set(fuzz_machine_file_NEEDS MACHINE)
set(fuzz_reg_file_SOURCE FuzzRegFile.cpp)
set(fuzz_smbios_SOURCE FuzzSmbios.cpp)
set(fuzz_smbios_NEEDS MACHINE)
set(fuzz_smbios_dump_SOURCE FuzzSmbiosDump.cpp)
set(fuzz_smbios_dump_NEEDS MACHINE)
set(fuzz_pci_dump_SOURCE FuzzPciDump.cpp)
set(fuzz_pci_dump_NEEDS MACHINE)
set(fuzz_host_packets_SOURCE FuzzHostPackets.cpp)
set(fuzz_host_packets_NEEDS HOST MACHINE)
set(fuzz_bag_reader_SOURCE FuzzBagReader.cpp)
set(fuzz_bag_reader_NEEDS HOST MACHINE)
set(fuzz_cfgmgr_recording_SOURCE FuzzCfgmgrRecording.cpp)
set(fuzz_cfgmgr_recording_NEEDS MACHINE CFGMGR)

# Sources of the parts, relative to the source tree's root `root`.
function(dovozir_fuzz_part_sources root part out)
  if(part STREQUAL "HOST")
    file(GLOB s CONFIGURE_DEPENDS ${root}/host/*/*.cpp)
    # The recording reader, with which the host checks a recording before a run, the
    # emulated headers it lists a recording's functions by, and the writers of a recording.
    list(APPEND s ${root}/formats/cfgmgr/CfgmgrRecording.cpp
      ${root}/formats/cfgmgr/EmulatedPciHeader.cpp ${root}/formats/cfgmgr/PciIdentity.cpp
      ${root}/formats/cfgmgr/CfgmgrRecordingWriter.cpp ${root}/formats/smbios/SmbiosRecording.cpp
      ${root}/formats/pcidump/PciDumpWriter.cpp ${root}/formats/recording/RecordingManifest.cpp)
  elseif(part STREQUAL "MACHINE")
    file(GLOB s CONFIGURE_DEPENDS ${root}/providers/machine/*.cpp ${root}/formats/machine/*.cpp)
    list(APPEND s ${root}/formats/LimitedFile.cpp ${root}/formats/pcidump/PciDump.cpp
      ${root}/formats/smbios/SmbiosDump.cpp ${root}/providers/kovsys32/SinfResponder.cpp
      ${root}/providers/kovsys32/SmbiosSlotTable.cpp
      ${root}/providers/kovsys32/LiveSystemInformation.cpp
      ${root}/providers/kovsys32/FirmwareTable.cpp ${root}/providers/kovsys32/SysfsPciTopology.cpp
      ${root}/providers/kovrdx/RdxDevice.cpp)
  elseif(part STREQUAL "EISACFG")
    set(s ${root}/tools/eisacfg/EisaCfgWriter.cpp)
  elseif(part STREQUAL "CFGMGR")
    # RdxDevice.cpp, which answers the queries, comes with MACHINE.
    foreach(f CfgmgrRecording PciIdentity EmulatedPciHeader)
      list(APPEND s ${root}/formats/cfgmgr/${f}.cpp)
    endforeach()
    list(APPEND s ${root}/providers/kovrdx/CfgmgrPciSource.cpp)
  endif()
  set(${out} ${s} PARENT_SCOPE)
endfunction()

# One object library per part, `prefix`<part>, compiled with `options`.
function(dovozir_fuzz_parts root prefix)
  foreach(part HOST MACHINE EISACFG CFGMGR)
    dovozir_fuzz_part_sources(${root} ${part} s)
    add_library(${prefix}${part} OBJECT ${s})
    target_compile_options(${prefix}${part} PRIVATE ${ARGN})
  endforeach()
endfunction()

# The stand-in providers, built into `dir` under the names the library loads.
function(dovozir_fuzz_stand_ins dir prefix)
  foreach(p kovsys32 kovrdx kovmsg32)
    if(p STREQUAL "kovsys32")
      set(src FakeSystemInformation.cpp)
    elseif(p STREQUAL "kovrdx")
      set(src FakeHardwareAccess.cpp)
    else()
      set(src FakeMessages.cpp)
    endif()
    add_library(${prefix}${p} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    set_target_properties(${prefix}${p} PROPERTIES OUTPUT_NAME ${p} PREFIX "lib"
      LIBRARY_OUTPUT_DIRECTORY ${dir})
  endforeach()
endfunction()
