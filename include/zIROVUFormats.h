/*
 * zIROVUFormats.h - the byte formats that zirovu-core puts inside the
 * library's buffers: the status of VQXGetStatus, the 44-byte settings of
 * VQXSetTrapPort, the 97-byte records of VQXGetTrapPort and the trap data of
 * VQXGetTrapData for the trap types 101, 102 and 103.
 *
 * Every block starts with a version and its own size, is little-endian and
 * has no padding (the structures below are packed). A reader skips a block's
 * header by its size field, so later versions may append fields without
 * breaking older readers. Texts are 8-bit, not NUL-terminated unless a field
 * says so.
 *
 * The library passes these bytes through unchanged; a core service other
 * than zirovu-core may fill them differently. A block whose version or size
 * fields do not match is not of this format.
 */
#ifndef ZIROVU_FORMATS_H_
#define ZIROVU_FORMATS_H_

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Printer state and reasons ------------------------------------------ */

/* Printer states: the values of IPP's printer-state where one exists. */
#define QXSTATE_UNKNOWN 0     /* nothing known yet */
#define QXSTATE_UNREACHABLE 1 /* the printer did not answer */
#define QXSTATE_IDLE 3
#define QXSTATE_PROCESSING 4
#define QXSTATE_STOPPED 5

/* Reasons, as bits: what IPP's printer-state-reasons, SNMP's
 * hrPrinterDetectedErrorState and alert table, or PJL status codes say.
 * QXREASON_OTHER stands for every reason without a bit of its own. */
#define QXREASON_OTHER 0x00000001u
#define QXREASON_MEDIA_NEEDED 0x00000002u /* media-needed, media-empty, no paper */
#define QXREASON_MEDIA_LOW 0x00000004u
#define QXREASON_MEDIA_JAM 0x00000008u
#define QXREASON_DOOR_OPEN 0x00000010u   /* door-open, cover-open */
#define QXREASON_TONER_LOW 0x00000020u   /* toner-low, marker-supply-low */
#define QXREASON_TONER_EMPTY 0x00000040u /* toner-empty, marker-supply-empty */
#define QXREASON_OUTPUT_FULL 0x00000080u /* output-area-full */
#define QXREASON_OFFLINE 0x00000100u     /* offline-report, not online */
#define QXREASON_PAUSED 0x00000200u      /* paused, moving-to-paused */
#define QXREASON_SERVICE_NEEDED 0x00000400u
#define QXREASON_INPUT_TRAY_MISSING 0x00000800u
#define QXREASON_OUTPUT_TRAY_MISSING 0x00001000u
#define QXREASON_WASTE_FULL 0x00002000u /* marker-waste-full */
#define QXREASON_SHUTDOWN 0x00004000u   /* shutdown, printer going away */
#define QXREASON_CONNECTING 0x00008000u /* connecting-to-device */
#define QXREASON_OVERDUE 0x00010000u    /* overdue-prevent-maint */

/* Severity: the highest among the reasons (IPP's -report, -warning, -error
 * suffixes; SNMP alert severity). */
#define QXSEVERITY_NONE 0
#define QXSEVERITY_REPORT 1
#define QXSEVERITY_WARNING 2
#define QXSEVERITY_ERROR 3

/* Where a block's content came from. */
#define QXSOURCE_VIRTUAL 1 /* a virtual printer of the core or the simulator */
#define QXSOURCE_IPP 2
#define QXSOURCE_SNMP 3 /* polled, or a trap received */
#define QXSOURCE_PJL 4  /* PJL over the raw socket */
#define QXSOURCE_LPD 5  /* an LPD's queue state (RFC 1179) */

#pragma pack(push, 1)

/* ---- Status (VQXGetStatus) ------------------------------------------------
 * QXSTATUS, then messageLength bytes of the printer's message, then
 * reasonsLength bytes of its reason keywords (ASCII, comma-separated, e.g.
 * "media-empty-error,toner-low-warning"), then supplyCount QXSUPPLY
 * records. */
#define QXSTATUS_VERSION 1
typedef struct QXSTATUS {
    unsigned short version;       /* QXSTATUS_VERSION */
    unsigned short headerSize;    /* sizeof(QXSTATUS) = 24 */
    unsigned int state;           /* QXSTATE_ */
    unsigned int reasons;         /* QXREASON_ bits */
    unsigned short severity;      /* QXSEVERITY_ */
    unsigned short supplyCount;   /* QXSUPPLY records at the end */
    unsigned short messageLength; /* bytes of the message after the header */
    unsigned short reasonsLength; /* bytes of reason keywords after the message */
    unsigned int source;          /* QXSOURCE_ */
} QXSTATUS;

/* Supply kinds (IPP marker-types; SNMP prtMarkerSuppliesType). */
#define QXSUPPLY_OTHER 0
#define QXSUPPLY_TONER 1
#define QXSUPPLY_INK 2
#define QXSUPPLY_DRUM 3
#define QXSUPPLY_WASTE 4
#define QXSUPPLY_FUSER 5

/* Supply levels below 0. */
#define QXLEVEL_UNKNOWN (-1)
#define QXLEVEL_SOME_LEFT (-2) /* the printer only says that some remains */

typedef struct QXSUPPLY {
    unsigned char kind;  /* QXSUPPLY_ */
    unsigned char color; /* 0 none; else an index into no table: 1 black, 2 cyan,
                            3 magenta, 4 yellow, 5 other */
    short level;         /* percent 0-100, or QXLEVEL_ */
    char name[28];       /* NUL-terminated, cut to fit, e.g. "Black Toner" */
} QXSUPPLY;

/* ---- Trap-port settings (VQXSetTrapPort, 44 bytes) -------------------------
 * All zeros is valid and means: the core's defaults, every alert. */
#define QXTRAPPORT_VERSION 1
#define QXTRAPPORT_F_INITIAL 0x0001u /* 101: send the current state at once */
typedef struct QXTRAPPORTSETTINGS {
    unsigned short version;    /* QXTRAPPORT_VERSION, or 0 for defaults */
    unsigned short size;       /* 44, or 0 with version 0 */
    unsigned int pollInterval; /* ms between polls where the printer must be
                                  polled; 0: the core's default */
    unsigned int reasonMask;   /* 102: only alerts touching these QXREASON_
                                  bits; 0: every alert */
    unsigned int minSeverity;  /* 102: lowest QXSEVERITY_ reported; 0: all */
    unsigned int flags;        /* QXTRAPPORT_F_ */
    char label[24];            /* the application's name for the registration,
                                  shown in its record; NUL-padded */
} QXTRAPPORTSETTINGS;

/* ---- Trap-port records (VQXGetTrapPort, 97 bytes each) -------------------- */
#define QXTRAPPORT_STATE_ACTIVE 1      /* the printer tells the core itself */
#define QXTRAPPORT_STATE_POLLING 2     /* the core polls and compares */
#define QXTRAPPORT_STATE_LISTENING 3   /* SNMP traps are received */
#define QXTRAPPORT_STATE_UNREACHABLE 4 /* registered, printer not reached */
typedef struct QXTRAPPORTRECORD {
    unsigned short version;    /* QXTRAPPORT_VERSION */
    unsigned short size;       /* 97 */
    unsigned int trapType;     /* 101, 102 or 103 */
    unsigned int state;        /* QXTRAPPORT_STATE_ */
    unsigned int pollInterval; /* ms in force, 0 when not polling */
    unsigned int trapsSent;    /* traps delivered for this registration */
    unsigned int source;       /* QXSOURCE_ */
    char label[24];            /* from the settings */
    char address[49];          /* where the traps come from (a URI), NUL-terminated, cut */
} QXTRAPPORTRECORD;

/* ---- Trap data (VQXGetTrapData) -------------------------------------------
 * One of the structures below, then textLength bytes of text: the printer's
 * state message (101), the alert's description or the SNMP trap's OID and
 * values (102), the job's name and state message (103). The notification's
 * own text field carries the same text for traces. */
#define QXTRAPDATA_VERSION 1

/* Type 101: the printer's state changed. */
typedef struct QXTRAPSTATE {
    unsigned short version; /* QXTRAPDATA_VERSION */
    unsigned short size;    /* sizeof(QXTRAPSTATE) = 24 */
    unsigned int previousState;
    unsigned int state;      /* QXSTATE_ */
    unsigned int reasons;    /* QXREASON_ bits now */
    unsigned int added;      /* bits that were not set before */
    unsigned int textLength; /* bytes of text after the structure */
} QXTRAPSTATE;

/* Type 102: an alert or a supply warning. */
typedef struct QXTRAPALERT {
    unsigned short version;  /* QXTRAPDATA_VERSION */
    unsigned short size;     /* sizeof(QXTRAPALERT) = 28 */
    unsigned int source;     /* QXSOURCE_ */
    unsigned int severity;   /* QXSEVERITY_ */
    unsigned int reasons;    /* QXREASON_ bits the alert concerns */
    int code;                /* prtAlertCode, PJL status code, or 0 */
    unsigned int index;      /* prtAlertIndex, or 0 */
    unsigned int textLength; /* bytes of text after the structure */
} QXTRAPALERT;

/* Type 103: a job event. */
#define QXJOB_EVENT_CREATED 1
#define QXJOB_EVENT_STATE_CHANGED 2
#define QXJOB_EVENT_COMPLETED 3
#define QXJOB_EVENT_PROGRESS 4
typedef struct QXTRAPJOB {
    unsigned short version; /* QXTRAPDATA_VERSION */
    unsigned short size;    /* sizeof(QXTRAPJOB) = 24 */
    unsigned int jobId;
    unsigned int jobState; /* IPP job-state: 3 pending ... 9 completed */
    unsigned int event;    /* QXJOB_EVENT_ */
    unsigned int impressions;
    unsigned int textLength; /* bytes of text after the structure */
} QXTRAPJOB;

#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif /* ZIROVU_FORMATS_H_ */
