// A Comprehensive 3D SR built with the content-item functions: every value
// type, the three TCOORD forms, SCOORD3D with a 64-character frame of
// reference UID, a by-reference item, and the patient, study, series and
// document attributes; with what pydicom is to read back from it
// (sr_values.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv3msg.h"

namespace qv::test {

// Written as the SOP Class UID (0008,0016) and expected back in kComprehensive3DHeader.
constexpr const char* kComprehensive3DClass = "1.2.840.10008.5.1.4.1.1.88.34";
// Exactly 64 characters, the longest a UI value may be, as checked at the start of the builder. It
// must come back whole in the SCOORD3D line of kComprehensive3DValues.
constexpr const char* kFrameOfReference64 =
    "1.2.826.0.1.3680043.10.543.99999999999999999999999999999999999.7";
// Used both in the evidence and by the IMAGE item that carries frame numbers.
constexpr const char* kCtImageClass = "1.2.840.10008.5.1.4.1.1.2.1";  // enhanced: frames
// Used both in the evidence and by the three WAVEFORM items under the TCOORD nodes.
constexpr const char* kWaveformClass = "1.2.840.10008.5.1.4.1.1.9.1.1";

// Builds the document; *root is the tree's root (a message).
inline void buildComprehensive3DReport(int* root) {
  // The ASSERTs in this void function return only from it. A caller must check HasFatalFailure()
  // before using *root, which may then be unset or only partly built.
  ASSERT_EQ(std::string(kFrameOfReference64).size(), 64u);
  // The template id "1500" is what the root line of kComprehensive3DValues shows after SEPARATE.
  ASSERT_EQ(QV_SRH_Create_SR("COMPREHENSIVE_3D_SR", "1500", SR_SEPARATE, "126000", "DCM",
                             "Imaging Measurement Report", root),
            QV_NORMAL_COMPLETION);
  const int r = *root;
  // Tag and text pairs set on the root. The tag is printed in hex if one fails.
  const std::vector<std::pair<uint32_t, const char*>> header = {
      {0x00080016, kComprehensive3DClass},
      {0x00080018, "1.2.826.0.1.3680043.10.543.1"},
      {0x00080020, "20240102"},
      {0x00080023, "20240102"},
      {0x00080030, "101500"},
      {0x00080033, "101600"},
      {0x00080050, "ACC42"},
      {0x00080060, "SR"},
      {0x00080070, "QV3 Tests"},
      {0x00080090, "Doe^Referring"},
      {0x00100010, "Roe^Patient"},
      {0x00100020, "PID42"},
      {0x00100030, "19700101"},
      {0x00100040, "O"},
      {0x0020000D, "1.2.826.0.1.3680043.10.543.2"},
      {0x0020000E, "1.2.826.0.1.3680043.10.543.3"},
      {0x00200010, "STUDY42"},
      {0x00200011, "7"},
      {0x00200013, "1"},
      {0x0040A491, "COMPLETE"},
      {0x0040A493, "UNVERIFIED"},
  };
  for (const auto& [tag, value] : header) {
    ASSERT_EQ(QV_Set_Value_From_String(r, tag, value), QV_NORMAL_COMPLETION) << std::hex << tag;
  }
  // Type 2 sequences, present and empty.
  for (uint32_t emptySequence : {0x00081111u, 0x0040A372u}) {
    ASSERT_EQ(QV_Set_Value_To_NULL(r, emptySequence), QV_NORMAL_COMPLETION);
  }
  // Every object the content items reference, as evidence of the study.
  int evidence = -1, series = -1;
  // Builds Current Requested Procedure Evidence Sequence (0040,A375) as study item, then
  // Referenced Series Sequence (0008,1115), then one Referenced SOP Sequence (0008,1199) item per
  // object. The study UID equals the report's own.
  ASSERT_EQ(QV_Open_Empty_Item(&evidence), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(evidence, 0x0020000D, "1.2.826.0.1.3680043.10.543.2"), 1);
  ASSERT_EQ(QV_Open_Empty_Item(&series), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_From_String(series, 0x0020000E, "1.2.826.0.1.3680043.10.543.9"), 1);
  const std::pair<const char*, const char*> evidenceObjects[] = {
      {kCtImageClass, "1.2.826.0.1.3680043.10.543.4"},
      {kWaveformClass, "1.2.826.0.1.3680043.10.543.5"},
      {"1.2.840.10008.5.1.4.1.1.88.11", "1.2.826.0.1.3680043.10.543.6"}};
  for (const auto& [sopClass, sopInstance] : evidenceObjects) {
    int object = -1;
    ASSERT_EQ(QV_Open_Empty_Item(&object), QV_NORMAL_COMPLETION);
    ASSERT_EQ(QV_Set_Value_From_String(object, 0x00081150, sopClass), 1);
    ASSERT_EQ(QV_Set_Value_From_String(object, 0x00081155, sopInstance), 1);
    // QV_Set_Next_Value_From_Int appends, so the three objects end up as three sequence items in
    // table order.
    ASSERT_EQ(QV_Set_Next_Value_From_Int(series, 0x00081199, object), 1);
  }
  ASSERT_EQ(QV_Set_Value_From_Int(evidence, 0x00081115, series), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(r, 0x0040A375, evidence), 1);

  int id = 0;
  // The first child of the root, location 1.1.
  ASSERT_EQ(QV_SRH_Add_PNAME_Child(r, SR_HAS_OBS_CONTEXT, "121008", "DCM", "Person Observer Name",
                                   "Doe^Jane", &id),
            QV_NORMAL_COMPLETION);
  int findings = 0;
  // Location 1.2, created with a null concept name; the name is set on the next call.
  ASSERT_EQ(QV_SRH_Add_CONTAINER_Child(r, SR_CONTAINS, SR_CONTINUOUS, nullptr, &findings), 1);
  ASSERT_EQ(QV_SRH_Set_Concept_Name(findings, "121070", "DCM", "Findings"), 1);
  ASSERT_EQ(QV_SRH_Add_TEXT_Child(findings, SR_CONTAINS, "121071", "DCM", "Finding",
                                  "A mass of 12.5 ml.", &id),
            QV_NORMAL_COMPLETION);
  int code = 0;
  ASSERT_EQ(QV_SRH_Add_CODE_Child(findings, SR_CONTAINS, "121071", "DCM", "Finding", "M-80003",
                                  "SRT", "Neoplasm, malignant", &code),
            QV_NORMAL_COMPLETION);
  int num = 0;
  ASSERT_EQ(QV_SRH_Add_NUM_Child(findings, SR_CONTAINS, "G-D705", "SRT", "Volume", "12.5", "ml",
                                 "UCUM", "milliliter", &num),
            QV_NORMAL_COMPLETION);
  // Every coordinate here is exact as a float, so the expected text "10.5,20.25,-3,11,21,-2.5" can
  // be compared as a string.
  const SrPoint3D first{10.5f, 20.25f, -3};
  const SrPoint3D second{11, 21, -2.5f};
  int scoord3d = 0;
  ASSERT_EQ(QV_SRH_Add_SCOORD3D_Child(num, SR_INFERRED_FROM, kFrameOfReference64, &first,
                                      SR_GRAPHIC_POLYLINE, &scoord3d),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Set_SCOORD3D_Next_Data(scoord3d, &second), QV_NORMAL_COMPLETION);
  // The four acquisition context items take locations 1.2.4 to 1.2.7 in the order added.
  ASSERT_EQ(QV_SRH_Add_DATETIME_Child(findings, SR_HAS_ACQ_CONTEXT, "111526", "DCM",
                                      "DateTime Started", "20240102101500", &id),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Add_DATE_Child(findings, SR_HAS_ACQ_CONTEXT, "111060", "DCM", "Study Date",
                                  "20240102", &id),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Add_TIME_Child(findings, SR_HAS_ACQ_CONTEXT, "111061", "DCM", "Study Time",
                                  "101500", &id),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(
      QV_SRH_Add_UIDREF_Child(findings, SR_HAS_ACQ_CONTEXT, "121018", "DCM",
                              "Procedure Study Instance UID", "1.2.826.0.1.3680043.10.543.2", &id),
      QV_NORMAL_COMPLETION);

  int text = 0;
  ASSERT_EQ(QV_SRH_Add_TEXT_Child(findings, SR_CONTAINS, "121071", "DCM", "Finding",
                                  "Outlined on the image.", &text),
            QV_NORMAL_COMPLETION);
  int scoord = 0;
  ASSERT_EQ(
      QV_SRH_Add_SCOORD_Child(text, SR_INFERRED_FROM, 1.5f, 2.5f, SR_GRAPHIC_POLYLINE, &scoord),
      QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Set_SCOORD_Next_Data(scoord, 30, 40.75f), QV_NORMAL_COMPLETION);
  int image = 0;
  // Becomes 1.2.8.1.1, the location the by-reference item added last points to.
  ASSERT_EQ(QV_SRH_Add_IMAGE_Child(scoord, SR_SELECTED_FROM, kCtImageClass,
                                   "1.2.826.0.1.3680043.10.543.4", &image),
            QV_NORMAL_COMPLETION);
  const int frames[] = {1, 3, 5};
  ASSERT_EQ(QV_SRH_Set_IMAGE_Frames(image, frames, 3), QV_NORMAL_COMPLETION);

  int waveformText = 0;
  ASSERT_EQ(QV_SRH_Add_TEXT_Child(findings, SR_CONTAINS, "121071", "DCM", "Finding",
                                  "Seen in the trace.", &waveformText),
            QV_NORMAL_COMPLETION);
  int tcoordR = 0, tcoordO = 0, tcoordD = 0;
  ASSERT_EQ(
      QV_SRH_Add_TCOORD_R_Child(waveformText, SR_INFERRED_FROM, 100, SR_TEMPORAL_SEGMENT, &tcoordR),
      QV_NORMAL_COMPLETION);
  // The appended offset joins the first, giving "SEGMENT 100\\250".
  ASSERT_EQ(QV_SRH_Set_TCOORD_R_Next_Data(tcoordR, 250), QV_NORMAL_COMPLETION);
  ASSERT_EQ(
      QV_SRH_Add_TCOORD_O_Child(waveformText, SR_INFERRED_FROM, "0.5", SR_TEMPORAL_POINT, &tcoordO),
      QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Add_TCOORD_D_Child(waveformText, SR_INFERRED_FROM, "20240102101501",
                                      SR_TEMPORAL_MULTIPOINT, &tcoordD),
            QV_NORMAL_COMPLETION);
  // The second datetime joins the first, giving "MULTIPOINT 20240102101501\\20240102101502".
  ASSERT_EQ(QV_SRH_Set_TCOORD_D_Next_Data(tcoordD, "20240102101502"), QV_NORMAL_COMPLETION);
  for (int tcoord : {tcoordR, tcoordO, tcoordD}) {
    int waveform = 0;
    ASSERT_EQ(QV_SRH_Add_WAVEFORM_Child(tcoord, SR_SELECTED_FROM, kWaveformClass,
                                        "1.2.826.0.1.3680043.10.543.5", &waveform),
              QV_NORMAL_COMPLETION);
    const uint16_t channels[] = {1, 2};
    ASSERT_EQ(QV_SRH_Set_WAVEFORM_Channels(waveform, channels, 2), QV_NORMAL_COMPLETION);
  }

  // Location 1.2.10. The concept name is set afterwards on the id returned here.
  ASSERT_EQ(QV_SRH_Add_COMPOSITE_Child(findings, SR_CONTAINS, "1.2.840.10008.5.1.4.1.1.88.11",
                                       "1.2.826.0.1.3680043.10.543.6", &id),
            QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Set_Concept_Name(id, "121079", "DCM", "Baseline"), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_SRH_Add_Reference(code, SR_INFERRED_FROM, image), QV_NORMAL_COMPLETION);
}

// What pydicom reads from the written file (sr_values.py).
constexpr const char* kComprehensive3DValues =
    "1||CONTAINER|126000,DCM,Imaging Measurement Report|SEPARATE 1500\n"
    "1.1|HAS OBS CONTEXT|PNAME|121008,DCM,Person Observer Name|Doe^Jane\n"
    "1.2|CONTAINS|CONTAINER|121070,DCM,Findings|CONTINUOUS\n"
    "1.2.1|CONTAINS|TEXT|121071,DCM,Finding|A mass of 12.5 ml.\n"
    "1.2.2|CONTAINS|CODE|121071,DCM,Finding|M-80003,SRT,Neoplasm, malignant\n"
    "1.2.2.1|INFERRED FROM|||1.2.8.1.1\n"
    "1.2.3|CONTAINS|NUM|G-D705,SRT,Volume|12.5 units=ml,UCUM,milliliter\n"
    "1.2.3.1|INFERRED FROM|SCOORD3D||POLYLINE 10.5,20.25,-3,11,21,-2.5 "
    "frame=1.2.826.0.1.3680043.10.543.99999999999999999999999999999999999.7\n"
    "1.2.4|HAS ACQ CONTEXT|DATETIME|111526,DCM,DateTime Started|20240102101500\n"
    "1.2.5|HAS ACQ CONTEXT|DATE|111060,DCM,Study Date|20240102\n"
    "1.2.6|HAS ACQ CONTEXT|TIME|111061,DCM,Study Time|101500\n"
    "1.2.7|HAS ACQ CONTEXT|UIDREF|121018,DCM,Procedure Study Instance "
    "UID|1.2.826.0.1.3680043.10.543.2\n"
    "1.2.8|CONTAINS|TEXT|121071,DCM,Finding|Outlined on the image.\n"
    "1.2.8.1|INFERRED FROM|SCOORD||POLYLINE 1.5,2.5,30,40.75\n"
    "1.2.8.1.1|SELECTED FROM|IMAGE||1.2.840.10008.5.1.4.1.1.2.1,1.2.826.0.1.3680043.10.543.4 "
    "frames=1\\3\\5\n"
    "1.2.9|CONTAINS|TEXT|121071,DCM,Finding|Seen in the trace.\n"
    "1.2.9.1|INFERRED FROM|TCOORD||SEGMENT 100\\250\n"
    "1.2.9.1.1|SELECTED FROM|WAVEFORM||1.2.840.10008.5.1.4.1.1.9.1.1,1.2.826.0.1.3680043.10.543.5 "
    "channels=1\\2\n"
    "1.2.9.2|INFERRED FROM|TCOORD||POINT 0.5\n"
    "1.2.9.2.1|SELECTED FROM|WAVEFORM||1.2.840.10008.5.1.4.1.1.9.1.1,1.2.826.0.1.3680043.10.543.5 "
    "channels=1\\2\n"
    "1.2.9.3|INFERRED FROM|TCOORD||MULTIPOINT 20240102101501\\20240102101502\n"
    "1.2.9.3.1|SELECTED FROM|WAVEFORM||1.2.840.10008.5.1.4.1.1.9.1.1,1.2.826.0.1.3680043.10.543.5 "
    "channels=1\\2\n"
    "1.2.10|CONTAINS|COMPOSITE|121079,DCM,Baseline|1.2.840.10008.5.1.4.1.1.88.11,"
    "1.2.826.0.1.3680043.10.543.6\n";

// Patient, study, series and document attributes as pydicom reads them.
constexpr const char* kComprehensive3DHeaderKeywords =
    "SOPClassUID Modality PatientName PatientID StudyInstanceUID SeriesInstanceUID "
    "CompletionFlag VerificationFlag ContentDate";
// One "Keyword=value" line per keyword in kComprehensive3DHeaderKeywords, in the same order.
// ContentDate comes from the (0008,0023) value set by the builder.
constexpr const char* kComprehensive3DHeader =
    "SOPClassUID=1.2.840.10008.5.1.4.1.1.88.34\n"
    "Modality=SR\n"
    "PatientName=Roe^Patient\n"
    "PatientID=PID42\n"
    "StudyInstanceUID=1.2.826.0.1.3680043.10.543.2\n"
    "SeriesInstanceUID=1.2.826.0.1.3680043.10.543.3\n"
    "CompletionFlag=COMPLETE\n"
    "VerificationFlag=UNVERIFIED\n"
    "ContentDate=20240102\n";

}  // namespace qv::test
