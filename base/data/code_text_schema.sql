-- The code-text table of "PageEngine.dat": display texts of numbered codes
-- by group and code, one column per user-interface language in the order
-- of the language index. Filled from code_text.csv at build time.
CREATE TABLE CodeText (
    [Group] INTEGER NOT NULL,
    [Code] INTEGER NOT NULL,
    [ID] TEXT,
    [Severity] INTEGER,
    [Level] INTEGER,
    [Retry] INTEGER,
    TextGerman TEXT,
    TextEnglish TEXT,
    TextFrench TEXT,
    TextItalian TEXT,
    TextSpanish TEXT,
    TextDutch TEXT,
    TextTurkey TEXT,
    TextJapanese TEXT,
    TextRussian TEXT,
    TextChinese TEXT,
    PRIMARY KEY ([Group], [Code])
);

-- The CSV rows arrive as texts; the fill step gives them their types.
CREATE TEMP TABLE CodeTextSource (
    [Group], [Code], [ID], [Severity], [Level], [Retry],
    TextGerman, TextEnglish, TextFrench, TextItalian, TextSpanish,
    TextDutch, TextTurkey, TextJapanese, TextRussian, TextChinese
);
