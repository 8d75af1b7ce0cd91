-- Foreign keys of VENDA, added after a bulk load so the load does not check them row by row.
-- A sale may name a ticket type that no longer exists (such a sale is simply not found at check-in),
-- so VEN_ING_ID has no foreign key.
ALTER TABLE VENDA ADD CONSTRAINT FK_VEN_POV_ID FOREIGN KEY (VEN_POV_ID) REFERENCES PONTO_VENDA (POV_ID) ON UPDATE CASCADE;
ALTER TABLE VENDA ADD CONSTRAINT FK_VEN_EVE_ID FOREIGN KEY (VEN_EVE_ID) REFERENCES EVENTO (EVE_ID) ON UPDATE CASCADE;
