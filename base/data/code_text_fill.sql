-- Moves the imported CSV rows into CodeText; an empty cell becomes NULL.
INSERT INTO CodeText
SELECT CAST([Group] AS INTEGER), CAST([Code] AS INTEGER), NULLIF([ID], ''),
       CAST([Severity] AS INTEGER), CAST([Level] AS INTEGER), CAST([Retry] AS INTEGER),
       NULLIF(TextGerman, ''), NULLIF(TextEnglish, ''), NULLIF(TextFrench, ''),
       NULLIF(TextItalian, ''), NULLIF(TextSpanish, ''), NULLIF(TextDutch, ''),
       NULLIF(TextTurkey, ''), NULLIF(TextJapanese, ''), NULLIF(TextRussian, ''),
       NULLIF(TextChinese, '')
FROM CodeTextSource;
