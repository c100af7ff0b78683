// A stand-in for the outside encoder wrapper library: its nine entry points,
// less the one named by NV_WITHOUT_<entry point> when that is defined, and
// FakeLibraryName, which says which of the stand-ins was loaded. The program
// calls none of the nine; they only have to be there.
#define NV_ENTRY_POINT(name) \
    extern "C" __attribute__((visibility("default"))) int name() { return 0; }

#ifndef NV_WITHOUT_EncOpen
NV_ENTRY_POINT(EncOpen)
#endif
#ifndef NV_WITHOUT_EncEncode
NV_ENTRY_POINT(EncEncode)
#endif
#ifndef NV_WITHOUT_EncGetSupportedFormatList
NV_ENTRY_POINT(EncGetSupportedFormatList)
#endif
#ifndef NV_WITHOUT_EncSetOutputFormat
NV_ENTRY_POINT(EncSetOutputFormat)
#endif
#ifndef NV_WITHOUT_EncGetCurrentConfiguration
NV_ENTRY_POINT(EncGetCurrentConfiguration)
#endif
#ifndef NV_WITHOUT_EncSetConfiguration
NV_ENTRY_POINT(EncSetConfiguration)
#endif
#ifndef NV_WITHOUT_EncGetVBRIndexTable
NV_ENTRY_POINT(EncGetVBRIndexTable)
#endif
#ifndef NV_WITHOUT_EncClose
NV_ENTRY_POINT(EncClose)
#endif
#ifndef NV_WITHOUT_EncIsValid
NV_ENTRY_POINT(EncIsValid)
#endif

extern "C" __attribute__((visibility("default"))) const char* FakeLibraryName() { return NV_FAKE_LIBRARY_NAME; }
